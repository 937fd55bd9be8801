#pragma once
// The registration's floor, shared by the benchmark and the instruction counter: the bare
// Diffie-Hellman work that no registration can avoid, the peer's value not validated.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "regprot/RegProt.h"

namespace benchfloor {

// The group's domain parameters as a key, made once: no registration needs them anew.
inline EVP_PKEY* GroupParams() {
    static EVP_PKEY* params = [] {
        EVP_PKEY* key = nullptr;
        BIGNUM* p = BN_get_rfc3526_prime_1536(nullptr);
        BIGNUM* g = BN_new();
        OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
        OSSL_PARAM* list = nullptr;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
        if (p && g && bld && ctx && BN_set_word(g, 2) == 1 &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, p) == 1 &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, g) == 1 &&
            (list = OSSL_PARAM_BLD_to_param(bld)) != nullptr && EVP_PKEY_fromdata_init(ctx) == 1)
            EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEY_PARAMETERS, list);
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(list);
        OSSL_PARAM_BLD_free(bld);
        BN_free(g);
        BN_free(p);
        return key;
    }();
    return params;
}

inline EVP_PKEY* Generate(EVP_PKEY* params) {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr);
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1) EVP_PKEY_generate(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

inline bool Derive(EVP_PKEY* own, EVP_PKEY* peer, uint8 out[WSC_PUBKEY_LEN]) {
    size_t len = WSC_PUBKEY_LEN;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr);
    bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 &&
              EVP_PKEY_derive_set_peer_ex(ctx, peer, 0) == 1 &&
              EVP_PKEY_derive(ctx, out, &len) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// Two key generations and two derivations, each side's key serving as the other's peer as
// it is, unchecked.
inline bool Run(uint8 ab[WSC_PUBKEY_LEN], uint8 ba[WSC_PUBKEY_LEN]) {
    EVP_PKEY* params = GroupParams();
    if (!params) return false;
    DhKeyPtr a(Generate(params));
    DhKeyPtr b(Generate(params));
    return a && b && Derive(a.get(), b.get(), ab) && Derive(b.get(), a.get(), ba);
}

}  // namespace benchfloor
