/*
 * Tests writing and parsing of attributes made of a two-byte type, a two-byte length and a value,
 * with numbers in big-endian order. The TlvAttr constructor decides the direction: given a value
 * it appends to the buffer, given just a type and limits it parses at the cursor and moves past
 * the attribute. A buffer that was filled must therefore be rewound before it is read. Pointer
 * values either borrow the buffer's bytes or own a copy, as m_owns tells. Parse errors are thrown
 * as texts, the refused writes here as int codes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Tlv.h"
#include "inc/WscTlvTypes.h"
#include "support/Thrown.h"

namespace {
std::vector<uint8> Bytes(const CByteBuffer& b) {
    return std::vector<uint8>(b.GetBuf(), b.GetBuf() + b.GetLength());
}
}  // namespace

TEST(Tlv, IntegerWritersAreBigEndian) {
    CByteBuffer b;
    uint8 type = 4;
    TlvAttr<uint8>(WSC_ID_MSG_TYPE, b, &type);
    uint16 methods = 0x0084;
    TlvAttr<uint16>(WSC_ID_CONFIG_METHODS, b, &methods);
    uint32 os = 0x80000000u;
    TlvAttr<uint32>(WSC_ID_OS_VERSION, b, &os);
    bool sel = true;
    TlvAttr<bool>(WSC_ID_SEL_REGISTRAR, b, &sel);
    // Each row is one attribute: 0x0084 becomes type 10 08, length 00 02 and value 00 84, and a
    // bool takes one byte.
    EXPECT_EQ(Bytes(b), (std::vector<uint8>{0x10, 0x22, 0x00, 0x01, 0x04,              //
                                            0x10, 0x08, 0x00, 0x02, 0x00, 0x84,        //
                                            0x10, 0x2D, 0x00, 0x04, 0x80, 0,    0, 0,  //
                                            0x10, 0x41, 0x00, 0x01, 0x01}));

    // Reads start at the cursor and must follow the order of the writes, since each insists on its
    // own type. Together they take 5 + 6 + 8 + 5 = 24 bytes, the whole length.
    b.RewindToStart();
    EXPECT_EQ(TlvAttr<uint8>(WSC_ID_MSG_TYPE, b).m_value, 4);
    EXPECT_EQ(TlvAttr<uint16>(WSC_ID_CONFIG_METHODS, b).m_value, 0x0084);
    EXPECT_EQ(TlvAttr<uint32>(WSC_ID_OS_VERSION, b).m_value, 0x80000000u);
    EXPECT_TRUE(TlvAttr<bool>(WSC_ID_SEL_REGISTRAR, b).m_value);
    EXPECT_EQ(b.GetPos(), b.GetLength());
}

TEST(Tlv, HeldIntegerWrite) {
    CByteBuffer b;
    TlvAttr<uint16> a;
    a.m_type = WSC_ID_AUTH_TYPE;
    a.m_len = 2;
    a.m_value = 0x0020;
    a.Write(b);
    EXPECT_EQ(Bytes(b), (std::vector<uint8>{0x10, 0x03, 0x00, 0x02, 0x00, 0x20}));

    // A held length that is no integer width is refused and writes nothing.
    for (uint16 len : {0, 3, 5}) {
        // A new buffer for each length, so a length of 0 afterwards proves that not even the
        // header was written.
        CByteBuffer none;
        TlvAttr<uint32> odd;
        odd.m_type = WSC_ID_OS_VERSION;
        odd.m_len = len;
        odd.m_value = 0x00ABCDEF;
        try {
            odd.Write(none);
            // Reached only when nothing was thrown; without it a write that went through could
            // pass unnoticed for its missing error.
            ADD_FAILURE() << "length " << len << " written";
        } catch (int code) {
            EXPECT_EQ(code, RES_INVALID_PARAM) << len;
        }
        EXPECT_EQ(none.GetLength(), 0u) << len;
    }
}

TEST(Tlv, ParseVersionMovesCursor) {
    // The last byte belongs to no attribute: the cursor must stop at 5, after 4 header bytes and 1
    // value byte.
    uint8 msg[] = {0x10, 0x4A, 0x00, 0x01, 0x10, 0xFF};
    CByteBuffer b(msg, sizeof(msg));
    TlvAttr<uint8> v(WSC_ID_VERSION, b);
    EXPECT_EQ(v.m_value, 0x10);
    EXPECT_EQ(b.GetPos(), 5u);
    EXPECT_EQ(v.m_pos, msg + 4);
}

TEST(Tlv, LongIntegerIsReadFromItsFirstBytesAndSkippedWhole) {
    // The length is 3 for a one-byte value: 05 is taken, AA and BB are passed over, and the cursor
    // ends at 4 + 3 = 7.
    uint8 msg[] = {0x10, 0x22, 0x00, 0x03, 0x05, 0xAA, 0xBB};
    CByteBuffer b(msg, sizeof(msg));
    EXPECT_EQ(TlvAttr<uint8>(WSC_ID_MSG_TYPE, b).m_value, 5);
    EXPECT_EQ(b.GetPos(), 7u);
}

// Each malformed attribute throws its text and leaves the cursor where it was.
TEST(Tlv, ParseErrors) {
    auto version = [](CByteBuffer& b) { TlvAttr<uint8>(WSC_ID_VERSION, b); };
    auto uuid = [](CByteBuffer& b) { TlvAttr<uint8*>(WSC_ID_UUID_E, b, SIZE_UUID, false); };
    // Claims 17 bytes, one above the limit, and holds all of them, so the limit alone can refuse
    // it.
    std::vector<uint8> uuid17 = {0x10, 0x47, 0x00, 0x11};
    uuid17.resize(4 + 17, 0);
    // The rows also fix the order of the checks. 10 4A 00 00 fails for lack of room for the
    // one-byte minimum, before its zero length is judged; with one more byte there is room, and
    // the length itself is refused. A UUID that claims 16 bytes but has 10 passes the limit and
    // fails as an overflow.
    struct Case {
        std::vector<uint8> bytes;
        std::function<void(CByteBuffer&)> parse;
        const char* error;
    } cases[] = {
        {{0x10, 0x4B, 0x00, 0x01, 0x10}, version, "unexpected type"},
        {{0x10, 0x4A, 0x00, 0x00}, version, "insufficient buffer size"},
        {{0x10, 0x4A, 0x00, 0x00, 0x00}, version, "length field too small"},
        {uuid17, uuid, "length greater than expectated"},
        {{0x10, 0x47, 0x00, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, uuid, "buffer overflow error"},
        {{0x10, 0x47, 0x00}, uuid, "insufficient buffer size"},
    };
    for (auto& c : cases) {
        CByteBuffer b(c.bytes.data(), static_cast<uint32>(c.bytes.size()));
        EXPECT_EQ(ThrownText([&] { c.parse(b); }), c.error);
        EXPECT_EQ(b.GetPos(), 0u);
    }
}

TEST(Tlv, ParseIsBoundedByDataNotCapacity) {
    CByteBuffer b;  // capacity 256, holds only a header that claims 8 bytes
    const uint8 hdr[] = {0x10, 0x05, 0x00, 0x08};
    b.Append(4, hdr);
    b.RewindToStart();
    // 4 + 8 bytes would fit the capacity but not the 4 bytes held; measured by capacity, the value
    // would cover bytes that were never written.
    EXPECT_EQ(ThrownText([&] { TlvAttr<uint8*>(WSC_ID_AUTHENTICATOR, b, 8, false); }),
              "buffer overflow error");
}

TEST(Tlv, TextsAndOctets) {
    CByteBuffer b;
    TlvAttr<char*> name(WSC_ID_DEVICE_NAME, b, "AP", 2);
    // After a write the value points at the copy in the buffer, behind the 4-byte header, so there
    // is nothing for the attribute to free.
    EXPECT_EQ(name.m_value, reinterpret_cast<char*>(b.GetBuf() + 4));
    EXPECT_FALSE(name.m_owns);
    EXPECT_THROW(TlvAttr<char*>(WSC_ID_DEVICE_NAME, b, "", 0), int);
    EXPECT_THROW(TlvAttr<char*>(WSC_ID_DEVICE_NAME, nullptr, 0), int);

    // The writer refuses an empty text, so this attribute has to be appended by hand.
    const uint8 empty[] = {0x10, 0x11, 0x00, 0x00};
    b.Append(4, empty);
    b.RewindToStart();
    TlvAttr<char*> copied(WSC_ID_DEVICE_NAME, b, SIZE_DEVICE_NAME, true);
    EXPECT_TRUE(copied.m_owns);
    EXPECT_EQ(copied.m_len, 2);
    EXPECT_EQ(std::string(copied.m_value, copied.m_len), "AP");
    TlvAttr<char*> none(WSC_ID_DEVICE_NAME, b, SIZE_DEVICE_NAME, false);
    EXPECT_EQ(none.m_len, 0);  // an empty text parses

    // Copies: an owned value is duplicated; a borrowed one shared and left intact.
    TlvAttr<char*> dup(copied);
    EXPECT_NE(dup.m_value, copied.m_value);
    TlvAttr<char*> assigned;
    assigned = copied;
    EXPECT_EQ(std::string(assigned.m_value, assigned.m_len), "AP");
    {
        // The copy ends with this scope; had it freed the borrowed bytes, the read of name below
        // would touch released memory.
        TlvAttr<char*> shared(name);
        EXPECT_EQ(shared.m_value, name.m_value);
    }
    EXPECT_EQ(std::string(name.m_value, 2), "AP");
}

TEST(Tlv, CompoundHeader) {
    CByteBuffer b;
    CompoundTlvHeader h;
    WriteCompoundTlvHeader(h, WSC_ID_PRIM_DEV_TYPE, 8, b);
    const uint8 body[8] = {0, 6, 0, 0x50, 0xF2, 4, 0, 1};
    b.Append(8, body);
    b.RewindToStart();
    CompoundTlvHeader r;
    ParseCompoundTlvHeader(r, WSC_ID_PRIM_DEV_TYPE, b, 8);
    EXPECT_EQ(r.length, 8);
    EXPECT_EQ(r.location, b.GetBuf() + 4);
    EXPECT_EQ(b.GetPos(), 4u);  // only past the header

    b.RewindToStart();
    CompoundTlvHeader tooShort;
    // The attribute holds 8 bytes, which does not satisfy a demand for 9.
    EXPECT_THROW(ParseCompoundTlvHeader(tooShort, WSC_ID_PRIM_DEV_TYPE, b, 9), const char*);
}
