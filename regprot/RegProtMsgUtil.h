#pragma once
// Pieces shared by the message builders and processors of CRegProt (not for other users).
// Everything here throws an int result code or the codec's texts; Guard turns them into
// the operation's result.
#include <new>

#include "common/ByteBuffer.h"
#include "common/Tlv.h"
#include "common/TlvView.h"
#include "inc/WscError.h"
#include "inc/WscTypes.h"
#include "regprot/Records.h"
#include "regprot/RegSession.h"

namespace regmsg {

[[noreturn]] inline void Fail(uint32 code) {
    throw static_cast<int>(code);
}

// Runs one Build or Process operation: a result code raised as an integer comes back
// unchanged, anything else is RES_SYSTEM_ERROR. Nothing escapes to the state machines.
template <typename F>
uint32 Guard(F&& step) {
    try {
        step();
        return RES_SUCCESS;
    } catch (int code) {
        return static_cast<uint32>(code);
    } catch (unsigned int code) {
        return code;
    } catch (const std::bad_alloc&) {
        return RES_OUT_OF_MEMORY;
    } catch (...) {
        return RES_SYSTEM_ERROR;
    }
}

// --- Building ---------------------------------------------------------------------------
void WriteHeader(CByteBuffer& msg, uint8 version, uint8 msgType);
void WriteU8(CByteBuffer& msg, uint16 type, uint8 v);
void WriteU16(CByteBuffer& msg, uint16 type, uint16 v);
void WriteU32(CByteBuffer& msg, uint16 type, uint32 v);
void WriteBytes(CByteBuffer& msg, uint16 type, const void* p, uint16 len);
// Encrypts the plaintext with the session's KeyWrapKey and appends Encrypted Settings.
void WriteEncryptedSettings(RegSession& s, CByteBuffer& plain, CByteBuffer& msg);
// Appends the Authenticator over the last received message and this one (from `start`).
void AppendAuthenticator(RegSession& s, CByteBuffer& msg, uint32 start);
// The built message (from `start`) becomes the session's last sent message.
void StoreSent(RegSession& s, const CByteBuffer& msg, uint32 start);

// --- Processing -------------------------------------------------------------------------
// A processor reads the received message (the buffer's valid bytes from its cursor, taken with
// CByteBuffer::GetView) through a copy of that view, and leaves the buffer's cursor alone.

// Reads Version and Message Type and checks them: RES_PROTO_BAD_VERSION version,
// RES_PROTO_BAD_MSG_TYPE type.
void ReadHeader(CTlvView& in, TlvAttr<uint8>& v, TlvAttr<uint8>& t, uint8 version, uint8 msgType);
// The next attribute must have `type`; octets and texts are read without copy, at most maxLen.
template <typename T>
void ReadAttr(TlvAttr<T>& a, uint16 type, CTlvView& in) {
    a = TlvAttr<T>(type, in);
}
template <typename T>
void ReadAttr(TlvAttr<T>& a, uint16 type, CTlvView& in, uint16 maxLen) {
    a = TlvAttr<T>(type, in, maxLen, false);
}
// RES_PROTO_BAD_NONCE unless the attribute is exactly 16 bytes equal to `expected`.
void CheckNonce(const TlvAttr<uint8*>& nonce, const uint8* expected);
// An octet attribute that must have exactly `len` bytes (RES_SYSTEM_ERROR otherwise).
void RequireLength(const TlvAttr<uint8*>& a, uint16 len);
// Passes over attributes up to the Authenticator and reads it; none before the end of the
// message: RES_PROTO_MISSING_DATA. When `encr` is given, the first Encrypted Settings met is read
// into it.
void ReadAuthenticator(CTlvView& in, TlvAttr<uint8*>& auth, EncrSettingsRecord* encr = nullptr);
// Checks the Authenticator over the last sent message and the received one (`m`) up to it.
void CheckAuthenticator(RegSession& s, const CTlvView& m, const TlvAttr<uint8*>& auth);
// The received message becomes the session's last received message.
void StoreReceived(RegSession& s, const CTlvView& m);
// Decrypts Encrypted Settings with the session's KeyWrapKey into `plain` (cursor at start).
void DecryptSettings(RegSession& s, const EncrSettingsRecord& encr, CByteBuffer& plain);

// Reads the settings a registrar gives the enrollee (M2 or M8), by the enrollee's role.
// The record keeps nothing that points into the plaintext.
SettingsPtr ParseEnrolleeSettings(RegSession& s, CByteBuffer& plain);

// Copy a received value into a fixed field: at most `width` bytes, the rest zero.
void CopyToField(void* field, uint32 width, const void* value, uint16 len);
inline void CopyToField(void* field, uint32 width, const TlvAttr<uint8*>& a) {
    CopyToField(field, width, a.m_value, a.m_len);
}
inline void CopyToField(void* field, uint32 width, const TlvAttr<char*>& a) {
    CopyToField(field, width, a.m_value, a.m_len);
}

// --- Keys and the device password proof -------------------------------------------------
// AuthKey and KeyWrapKey must be there before anything is authenticated or encrypted.
void RequireKeys(RegSession& s);
// PSK1 and PSK2 from the two halves of the device password.
void ComputePsks(RegSession& s);
// HMAC-SHA-256(AuthKey, secret nonce | PSK | PKE | PKR).
void ComputeHash(RegSession& s, const uint8* secret, const uint8* psk, uint8* out);
// Recomputes the hash of a revealed secret nonce and compares it with the committed one:
// RES_PROTO_CRYPTO_FAILED when the peer does not hold this half of the device password.
void CheckHash(RegSession& s, const uint8* secret, const uint8* psk, const uint8* committed);
// A fresh secret nonce.
void DrawNonce(uint8* out);
// Two nonces at once, the first 16 bytes drawn into `first`.
void DrawNonces(uint8* first, uint8* second);

}  // namespace regmsg
