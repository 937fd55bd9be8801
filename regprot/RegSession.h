#pragma once
// The working record of one registration run of a state machine. The state machine owns
// it; the protocol object fills it.
#include <openssl/crypto.h>

#include <memory>
#include <utility>

#include "common/ByteBuffer.h"
#include "inc/WscTypes.h"
#include "regprot/DeviceRecord.h"
#include "regprot/RegProt.h"
#include "regprot/Settings.h"

// A pointer that is either lent (someone else frees it) or owned (freed with the holder).
template <typename T, typename D = std::default_delete<T>>
class LentOrOwned {
public:
    LentOrOwned() = default;
    LentOrOwned(const LentOrOwned&) = delete;
    LentOrOwned& operator=(const LentOrOwned&) = delete;
    LentOrOwned(LentOrOwned&& o) noexcept : m_lent(o.m_lent), m_owned(std::move(o.m_owned)) {
        o.m_lent = nullptr;
    }
    LentOrOwned& operator=(LentOrOwned&& o) noexcept {
        if (this != &o) {
            m_owned = std::move(o.m_owned);
            m_lent = o.m_lent;
            o.m_lent = nullptr;
        }
        return *this;
    }

    // Borrow p: the holder never frees it. Drops what the holder owned.
    void Lend(T* p) {
        m_owned.reset();
        m_lent = p;
    }
    // Take p over: freed with the holder.
    void Own(std::unique_ptr<T, D> p) {
        m_lent = nullptr;
        m_owned = std::move(p);
    }
    void Reset() { Lend(nullptr); }

    T* Get() const { return m_owned ? m_owned.get() : m_lent; }
    T* operator->() const { return Get(); }
    explicit operator bool() const { return Get() != nullptr; }
    bool Owns() const { return m_owned != nullptr; }

private:
    T* m_lent = nullptr;
    std::unique_ptr<T, D> m_owned;
};

using DhKeySlot = LentOrOwned<EVP_PKEY, EvpPkeyFree>;
using DeviceRecordSlot = LentOrOwned<DeviceRecord>;
using SettingsSlot = LentOrOwned<SettingsRecord, SettingsRecordDeleter>;

struct RegSession {
    RegSession() = default;
    ~RegSession() { Wipe(); }
    RegSession(const RegSession&) = delete;
    RegSession& operator=(const RegSession&) = delete;

    uint32 status = 0;          // 0 new, 1 in progress, 3 success, 4 failure
    uint32 lastRecvStage = 99;  // message stage of the last message taken, 99 none
    uint32 lastSentStage = 99;
    // Set when the peer's E-Hash or R-Hash did not match: the one failure that shows a
    // wrong device password (the AP setup lock counts only these).
    bool pinProofFailed = false;

    // The local record is lent (the device information's); the peer's record is made by
    // the Process operation that first needs it and is owned by the session.
    DeviceRecordSlot enrolleeRecord;
    DeviceRecordSlot registrarRecord;

    DhKeyPtr peerPublicKey;  // the peer's public value, validated
    DhKeySlot dhKeyPair;     // lent (the daemon-wide pair) or made for this session
    uint8 enrolleePublicKey[WSC_PUBKEY_LEN] = {};
    uint8 registrarPublicKey[WSC_PUBKEY_LEN] = {};

    CByteBuffer devicePassword;
    CByteBuffer authKey;     // 32 bytes
    CByteBuffer keyWrapKey;  // 16 bytes
    CByteBuffer emsk;        // 32 bytes
    CByteBuffer x509CertRequest;
    CByteBuffer x509Cert;
    CByteBuffer lastRecvMessage;
    CByteBuffer lastSentMessage;

    // Lent by the master control, or (M7 station settings made by BuildMessageM7) owned.
    SettingsSlot staSettings;
    SettingsSlot apSettings;

    uint8 enrolleeNonce[WSC_NONCE_LEN] = {};
    uint8 registrarNonce[WSC_NONCE_LEN] = {};
    uint8 psk1[16] = {};
    uint8 psk2[16] = {};
    uint8 eHash1[WSC_HASH_LEN] = {};
    uint8 eHash2[WSC_HASH_LEN] = {};
    uint8 eSecret1[WSC_NONCE_LEN] = {};
    uint8 eSecret2[WSC_NONCE_LEN] = {};
    uint8 rHash1[WSC_HASH_LEN] = {};
    uint8 rHash2[WSC_HASH_LEN] = {};
    uint8 rSecret1[WSC_NONCE_LEN] = {};
    uint8 rSecret2[WSC_NONCE_LEN] = {};

private:
    // The byte buffers wipe themselves; the fixed secrets are wiped here.
    void Wipe() {
        OPENSSL_cleanse(psk1, sizeof psk1);
        OPENSSL_cleanse(psk2, sizeof psk2);
        OPENSSL_cleanse(eSecret1, sizeof eSecret1);
        OPENSSL_cleanse(eSecret2, sizeof eSecret2);
        OPENSSL_cleanse(rSecret1, sizeof rSecret1);
        OPENSSL_cleanse(rSecret2, sizeof rSecret2);
    }
};
