#pragma once
// Writers shared by the record and settings code: each writes a member under a fixed
// attribute type, whatever type the member holds. An empty member throws int 0x1005.
#include "common/ByteBuffer.h"
#include "common/Tlv.h"
#include "regprot/Records.h"

namespace regprot_detail {
void WriteAs(uint16 type, const TlvAttr<uint8>& a, CByteBuffer& buf);
void WriteAs(uint16 type, const TlvAttr<bool>& a, CByteBuffer& buf);
void WriteAs(uint16 type, const TlvAttr<uint16>& a, CByteBuffer& buf);
void WriteAs(uint16 type, const TlvAttr<uint32>& a, CByteBuffer& buf);
void WriteAs(uint16 type, const TlvAttr<uint8*>& a, CByteBuffer& buf);
void WriteAs(uint16 type, const TlvAttr<char*>& a, CByteBuffer& buf);
// One Credential attribute; macOverride (6 bytes) replaces the record's MAC Address.
void WriteCredential(const CredentialRecord& rec, CByteBuffer& buf, const uint8* macOverride);
}  // namespace regprot_detail
