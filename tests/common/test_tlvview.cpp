#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Tlv.h"
#include "common/TlvView.h"
#include "inc/WscTlvTypes.h"

namespace {
using Bytes = std::vector<uint8>;

std::string ThrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const char* e) {
        return e;
    }
    return "";
}
}  // namespace

// Every read either succeeds and moves the view by what it took, or fails and leaves it as it
// was: too few bytes, a TLV header cut short, a value that runs past the view.
TEST(TlvView, ReadsMoveOnlyOnSuccess) {
    const Bytes data = {0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x22, 0x00, 0x03, 0xAA, 0xBB, 0xCC};
    // Each reader hands back what it read as one number.
    using Read = std::function<bool(CTlvView&, uint32*)>;
    const Read u8 = [](CTlvView& v, uint32* got) {
        uint8 x = 0;
        return v.GetU8(&x) && (*got = x, true);
    };
    const Read u16 = [](CTlvView& v, uint32* got) {
        uint16 x = 0;
        return v.GetU16(&x) && (*got = x, true);
    };
    const Read u32 = [](CTlvView& v, uint32* got) { return v.GetU32(got); };
    const Read bytes12 = [&](CTlvView& v, uint32* got) {
        const uint8* p = nullptr;
        return v.GetBytes(12, &p) && (*got = static_cast<uint32>(p - data.data()), true);
    };
    const Read skip4 = [](CTlvView& v, uint32*) { return v.Skip(4); };
    const Read tlv = [](CTlvView& v, uint32* got) {  // type, then value length
        uint16 t = 0;
        CTlvView value;
        return v.GetTlv(&t, &value) && (*got = (uint32{t} << 16) | value.Length(), true);
    };
    struct Case {
        const char* name;
        uint32 offset, len;  // the view under test, inside `data`
        const Read& read;
        bool ok;
        uint32 got, taken;
    } cases[] = {
        {"u8", 4, 1, u8, true, 0x10, 1},
        {"u8 of nothing", 4, 0, u8, false, 0, 0},
        {"u16", 0, 2, u16, true, 0x104A, 2},
        {"u16 of 1 byte", 0, 1, u16, false, 0, 0},
        {"u32 at an odd offset", 5, 4, u32, true, 0x10220003u, 4},
        {"u32 of 3 bytes", 5, 3, u32, false, 0, 0},
        {"bytes", 0, 12, bytes12, true, 0, 12},
        {"bytes past the end", 0, 11, bytes12, false, 0, 0},
        {"skip past the end", 9, 3, skip4, false, 0, 0},
        {"tlv", 0, 12, tlv, true, 0x104A0001u, 5},
        {"tlv header of 3 bytes", 0, 3, tlv, false, 0, 0},
        {"tlv whose length runs past the view", 5, 6, tlv, false, 0, 0},
    };
    for (auto& c : cases) {
        CTlvView v(data.data() + c.offset, c.len);
        uint32 got = 0;
        EXPECT_EQ(c.read(v, &got), c.ok) << c.name;
        EXPECT_EQ(got, c.got) << c.name;
        EXPECT_EQ(v.Data(), data.data() + c.offset + c.taken) << c.name;
        EXPECT_EQ(v.Length(), c.len - c.taken) << c.name;
    }
}

// An attribute inside a TLV's value whose length runs past that value is refused although
// its bytes follow in the outer data; the parent's value view stays where it was.
TEST(TlvView, NestedAttributeIsBoundedByItsParent) {
    const Bytes data = {0x10, 0x0E, 0x00, 0x05,       // Credential of 5 value bytes
                        0x10, 0x45, 0x00, 0x03, 'a',  // an SSID that claims 3 bytes
                        'b',  'c'};
    CTlvView outer(data.data(), static_cast<uint32>(data.size()));
    uint16 type = 0;
    CTlvView value;
    ASSERT_TRUE(outer.GetTlv(&type, &value));
    EXPECT_EQ(type, WSC_ID_CREDENTIAL);
    EXPECT_EQ(outer.Length(), 2u);
    CTlvView inner;
    EXPECT_FALSE(value.GetTlv(&type, &inner));
    EXPECT_EQ(value.Data(), data.data() + 4);
    EXPECT_EQ(value.Length(), 5u);
    EXPECT_EQ(ThrownText([&] { TlvAttr<uint8*>(WSC_ID_SSID, value, SIZE_SSID, false); }),
              "buffer overflow error");
    EXPECT_EQ(value.Length(), 5u);
}

TEST(TlvView, PeekTypeNeedsAWholeHeader) {
    const Bytes data = {0x10, 0x4A, 0x00, 0x01};
    EXPECT_EQ(CTlvView(data.data(), 4).PeekType(), WSC_ID_VERSION);
    EXPECT_EQ(CTlvView(data.data(), 3).PeekType(), 0);
    EXPECT_EQ(CTlvView(nullptr, 9).Length(), 0u);  // no bytes, whatever the length says
}

// The codec on a view: each failure throws its text and leaves the view where it was; the
// value is a child view bounded by the attribute, and the view moves past the whole of it.
TEST(TlvView, TakeChecksTheAttributeAgainstTheView) {
    const Bytes uuid = {0x10, 0x47, 0x00, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    struct Case {
        const char* name;
        Bytes bytes;
        uint16 type, minLen, maxLen;
        const char* error;
    } cases[] = {
        {"another type", {0x10, 0x4B, 0x00, 0x01, 0x10}, WSC_ID_VERSION, 1, 0, "unexpected type"},
        {"no room for the minimum",
         {0x10, 0x4A, 0x00, 0x01},
         WSC_ID_VERSION,
         1,
         0,
         "insufficient buffer size"},
        {"below the minimum",
         {0x10, 0x4A, 0x00, 0x00, 0x00},
         WSC_ID_VERSION,
         1,
         0,
         "length field too small"},
        {"above the maximum",
         {0x10, 0x47, 0x00, 0x11, 0x00},
         WSC_ID_UUID_E,
         0,
         16,
         "length greater than expectated"},
        {"past the view", uuid, WSC_ID_UUID_E, 0, 16, "buffer overflow error"},
    };
    for (auto& c : cases) {
        CTlvView v(c.bytes.data(), static_cast<uint32>(c.bytes.size()));
        EXPECT_EQ(ThrownText([&] { TlvTake(v, c.type, c.minLen, c.maxLen); }), c.error) << c.name;
        EXPECT_EQ(v.Data(), c.bytes.data()) << c.name;
        EXPECT_EQ(v.Length(), c.bytes.size()) << c.name;
    }

    const Bytes two = {0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x22, 0x00, 0x01, 0x04};
    CTlvView v(two.data(), static_cast<uint32>(two.size()));
    CTlvView value = TlvTake(v, WSC_ID_VERSION, 1, 0);
    EXPECT_EQ(value.Data(), two.data() + 4);
    EXPECT_EQ(value.Length(), 1u);
    EXPECT_EQ(v.Data(), two.data() + 5);
    EXPECT_EQ(TlvAttr<uint8>(WSC_ID_MSG_TYPE, v).m_value, 4);
    EXPECT_TRUE(v.Empty());
}

// A parser run over a buffer moves its cursor by what it took, and not at all when it throws.
TEST(TlvView, BufferCursorMovesOnlyWhenTheParseSucceeds) {
    Bytes data = {0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x22, 0x00, 0x01, 0x04};
    CByteBuffer b(data.data(), static_cast<uint32>(data.size()));
    EXPECT_THROW(ParseBuffer(b,
                             [](CTlvView& in) {
                                 TlvAttr<uint8>(WSC_ID_VERSION, in);
                                 TlvAttr<uint8>(WSC_ID_VERSION, in);  // the second is not one
                             }),
                 const char*);
    EXPECT_EQ(b.GetPos(), 0u);
    ParseBuffer(b, [](CTlvView& in) { TlvAttr<uint8>(WSC_ID_VERSION, in); });
    EXPECT_EQ(b.GetPos(), 5u);
    EXPECT_EQ(b.GetView().Length(), 5u);
}
