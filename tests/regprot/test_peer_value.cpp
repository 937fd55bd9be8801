// The peer's public value: one full check (range and subgroup) when it is taken, and a
// registration that meets a refused value stops cleanly on either side.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <string>
#include <vector>

#include "RegHarness.h"
#include "inc/WscError.h"
#include "inc/WscTlvTypes.h"
#include "regprot/RegProt.h"
#include "test_util.h"

using namespace regtest;
using regprot_test::ThrownInt;

namespace {

const char kPin[] = "12345670";

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn Prime() {
    return Bn(BN_get_rfc3526_prime_1536(nullptr));
}

Bn Word(BN_ULONG w) {
    Bn v(BN_new());
    BN_set_word(v.get(), w);
    return v;
}

// p + delta (delta may be negative).
Bn PrimePlus(long delta) {
    Bn v = Prime();
    if (delta >= 0)
        BN_add_word(v.get(), static_cast<BN_ULONG>(delta));
    else
        BN_sub_word(v.get(), static_cast<BN_ULONG>(-delta));
    return v;
}

Bytes Wire(const BIGNUM* v) {
    Bytes b(WSC_PUBKEY_LEN);
    EXPECT_EQ(BN_bn2binpad(v, b.data(), WSC_PUBKEY_LEN), static_cast<int>(WSC_PUBKEY_LEN));
    return b;
}

// 0 when the value is taken, else the code thrown; a refused value leaves no key behind.
int Take(const Bytes& wire) {
    DhKeyPtr peer;
    int code = ThrownInt(
        [&] { CRegProt::MakeDhPeerKey(wire.data(), static_cast<uint32>(wire.size()), peer); });
    EXPECT_EQ(code == 0, peer != nullptr);
    return code;
}

// Euler's criterion the slow way, apart from the code under test: y^q mod p == 1.
bool InSubgroupByExponent(const BIGNUM* y) {
    Bn p = Prime();
    Bn q(BN_dup(p.get()));
    BN_rshift1(q.get(), q.get());
    Bn r(BN_new());
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    EXPECT_EQ(BN_mod_exp(r.get(), y, q.get(), p.get(), ctx.get()), 1);
    return BN_is_one(r.get());
}

// The value a peer would put in M1 or M2 in place of its own.
struct Refused {
    const char* name;
    Bn (*value)();
};
const Refused kRefused[] = {
    {"zero", [] { return Word(0); }},
    {"one", [] { return Word(1); }},
    {"p-1, order two", [] { return PrimePlus(-1); }},
    {"p", [] { return PrimePlus(0); }},
    {"p-2, a non-residue", [] { return PrimePlus(-2); }},
    {"p+4, a residue past p", [] { return PrimePlus(4); }},
    {"all ones",
     [] {
         Bn v(BN_new());
         BN_set_bit(v.get(), 8 * WSC_PUBKEY_LEN);
         BN_sub_word(v.get(), 1);
         return v;
     }},
};

}  // namespace

TEST(PeerValue, OutsideTheRangeOrTheSubgroupIsRefused) {
    for (const Refused& c : kRefused) {
        Bn v = c.value();
        EXPECT_EQ(Take(Wire(v.get())), RES_PROTO_CRYPTO_FAILED) << c.name;
    }
    // Only exactly 192 bytes are a public value.
    Bytes four = Wire(Word(4).get());
    EXPECT_EQ(Take(Bytes(four.begin() + 1, four.end())), RES_PROTO_CRYPTO_FAILED);
}

TEST(PeerValue, PublicValuesOfManyKeyPairsAreTaken) {
    // g = 2 and g^2 = 4 at the bottom of the range, then the values of fresh pairs.
    EXPECT_EQ(Take(Wire(Word(2).get())), 0);
    EXPECT_EQ(Take(Wire(Word(4).get())), 0);
    for (int i = 0; i < 200; i++) {
        DhKeyPtr pair;
        CByteBuffer pub;
        ASSERT_EQ(CRegProt::MakeDhKeyPair(pair, pub), RES_SUCCESS);
        EXPECT_EQ(Take(Bytes(pub.GetBuf(), pub.GetBuf() + pub.GetLength())), 0) << i;
    }
}

TEST(PeerValue, SubgroupMembershipAgreesWithTheFullExponentiation) {
    // Squares r^2 are residues and their negatives -r^2 are not (-1 is a non-residue as
    // p = 3 mod 4); random values fall either way. Each verdict is held against y^q.
    Bn p = Prime();
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    int taken = 0, refused = 0;
    for (int i = 0; i < 48; i++) {
        Bn r(BN_new());
        ASSERT_EQ(BN_rand_range(r.get(), p.get()), 1);
        Bn y(BN_new());
        switch (i % 3) {
            case 0:
                BN_mod_sqr(y.get(), r.get(), p.get(), ctx.get());
                break;
            case 1:
                BN_mod_sqr(y.get(), r.get(), p.get(), ctx.get());
                BN_sub(y.get(), p.get(), y.get());
                break;
            default:
                BN_copy(y.get(), r.get());
                break;
        }
        if (BN_cmp(y.get(), BN_value_one()) <= 0) continue;  // 0 or 1: covered above
        bool member = InSubgroupByExponent(y.get());
        if (i % 3 == 0) {
            EXPECT_TRUE(member);
        } else if (i % 3 == 1) {
            EXPECT_FALSE(member);
        }
        int code = Take(Wire(y.get()));
        EXPECT_EQ(code == 0, member) << "case " << i;
        (code == 0 ? taken : refused)++;
    }
    EXPECT_GT(taken, 10);
    EXPECT_GT(refused, 10);
}

TEST(PeerValue, ShapedValuesAgreeWithTheFullExponentiation) {
    // Values whose words are mostly zero or mostly ones, with bits at and beside the 32- and
    // 64-bit word edges, short values and values just below p: each held against y^q.
    std::vector<Bn> values;
    for (BN_ULONG w : {3, 5, 6, 7, 9, 1000003}) values.push_back(Word(w));
    for (int k : {31, 32, 33, 63, 64, 65, 127, 128, 129, 1000, 1534}) {
        Bn v(BN_new());
        BN_set_bit(v.get(), k);
        values.push_back(std::move(v));
        Bn below = Prime();  // p - 2^k
        Bn bit(BN_new());
        BN_set_bit(bit.get(), k);
        BN_sub(below.get(), below.get(), bit.get());
        values.push_back(std::move(below));
    }
    for (long d : {-3L, -4L, -5L, -6L}) values.push_back(PrimePlus(d));
    Bn half = PrimePlus(-1);  // q = (p - 1) / 2 and q + 1
    BN_rshift1(half.get(), half.get());
    Bn halfPlus(BN_dup(half.get()));
    BN_add_word(halfPlus.get(), 1);
    values.push_back(std::move(half));
    values.push_back(std::move(halfPlus));
    Bytes pattern(WSC_PUBKEY_LEN, 0xAA);  // below p, as p starts with 64 one bits
    values.push_back(Bn(BN_bin2bn(pattern.data(), WSC_PUBKEY_LEN, nullptr)));

    for (const Bn& y : values) {
        char* hex = BN_bn2hex(y.get());
        EXPECT_EQ(Take(Wire(y.get())) == 0, InSubgroupByExponent(y.get())) << hex;
        OPENSSL_free(hex);
    }
}

// A peer that sends a refused value in M1 (to the registrar) or M2 (to the enrollee): the
// receiver fails that message with the crypto code, keeps no peer key and derives no keys.
TEST(PeerValue, RegistrationWithARefusedValueFailsCleanly) {
    for (Step step : {STEP_M1, STEP_M2}) {
        for (const Refused& c : kRefused) {
            SCOPED_TRACE(std::string(StepName(step)) + ", " + c.name);
            CRegistration reg(false, kPin, kPin);
            Bytes value = Wire(c.value().get());
            reg.tamper = [&](Step s, Bytes& msg) {
                if (s != step) return;
                std::vector<Attr> attrs = SplitAttrs(msg);
                int at = FindAttr(attrs, WSC_ID_PUBLIC_KEY);
                ASSERT_GE(at, 0);
                attrs[at].value = value;
                msg = JoinAttrs(attrs);
            };
            Result r = reg.RunAll();
            EXPECT_EQ(r.code, RES_PROTO_CRYPTO_FAILED) << std::hex << r.code;
            EXPECT_EQ(r.step, step) << StepName(r.step);
            EXPECT_FALSE(r.inBuild);
            RegSession& receiver = reg.Receiver(step);
            EXPECT_FALSE(receiver.peerPublicKey);
            EXPECT_EQ(receiver.authKey.GetLength(), 0u);
            EXPECT_EQ(receiver.keyWrapKey.GetLength(), 0u);
            EXPECT_EQ(receiver.lastRecvMessage.GetLength(), 0u);
        }
    }
}
