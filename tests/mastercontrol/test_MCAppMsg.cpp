// The application message blocks: lengths of the table, fields where the receiver reads them.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "mastercontrol/MC.h"

namespace {

struct MsgFree {
    void operator()(TransportMsg* m) const { TransportMsgFree(m); }
};
using MsgPtr = std::unique_ptr<TransportMsg, MsgFree>;

TEST(McAppMsg, LengthsAndFieldOffsets) {
    AmApplyApSettings ap = {};
    strcpy(ap.ssid, "home");
    strcpy(ap.keyMgmt, "WPA-PSK");
    memcpy(ap.key, "secretkey", 9);
    ap.keyLen = 9;
    ap.force = AM_FORCED;
    ap.hasKey = AM_WITH_KEY;
    MsgPtr m(AmCreateApplyApSettings(ap));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, 9u);
    EXPECT_EQ(m->length, 124u);
    const uint8* d = TransportMsgData(m.get());
    EXPECT_STREQ(reinterpret_cast<const char*>(d), "home");
    EXPECT_STREQ(reinterpret_cast<const char*>(d + 34), "WPA-PSK");
    EXPECT_EQ(memcmp(d + 54, "secretkey", 9), 0);
    uint32 keyLen;
    memcpy(&keyLen, d + 118, 4);
    EXPECT_EQ(keyLen, 9u);
    EXPECT_EQ(d[122], 1);
    EXPECT_EQ(d[123], 1);
    AmApplyApSettings back;
    ASSERT_TRUE(AmReadApplyApSettings(m.get(), &back));
    EXPECT_STREQ(back.ssid, "home");
    EXPECT_EQ(back.keyLen, 9u);

    AmSupplicantConfig sc = {};
    memset(sc.ssid, 'S', 32);  // a full 32-byte SSID keeps all its bytes
    strcpy(sc.keyMgmt, "WPA-PSK");
    strcpy(sc.identity, "WFA-SimpleConfig-Enrollee-1-0");
    sc.useEap = 1;
    MsgPtr s(AmCreateSupplicantConfig(sc));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->length, 156u);
    EXPECT_EQ(TransportMsgData(s.get())[152], 1);
    AmSupplicantConfig sback;
    ASSERT_TRUE(AmReadSupplicantConfig(s.get(), &sback));
    EXPECT_EQ(strlen(sback.ssid), 32u);
    EXPECT_STREQ(sback.identity, "WFA-SimpleConfig-Enrollee-1-0");

    MsgPtr mode(AmCreateMode(AmMode{5, 1, 0}));
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->length, 8u);
    AmMode mback;
    ASSERT_TRUE(AmReadMode(mode.get(), &mback));
    EXPECT_EQ(mback.mode, 5u);
    EXPECT_EQ(mback.usbKey, 1);
    EXPECT_EQ(mback.useUpnp, 0);

    MsgPtr r(AmCreateResult(1));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->length, 4u);
    uint8 ok = 0;
    ASSERT_TRUE(AmReadResult(r.get(), &ok));
    EXPECT_EQ(ok, 1);
    EXPECT_FALSE(AmReadMode(r.get(), &mback));  // wrong type
}

// The restart block has the settings block's layout: its force flag is read at offset 122,
// and only from these two types of block, whole.
TEST(McAppMsg, ForceFlagOfSettingsAndRestartBlocks) {
    struct Case {
        uint32 type;
        uint32 length;
        uint8 force;
        bool readable;
    };
    const Case cases[] = {
        {AM_APPLY_AP_SETTINGS, 124, 1, true},  {AM_APPLY_AP_SETTINGS, 124, 0, true},
        {AM_RESTART_AP_DAEMON, 124, 1, true},  {AM_RESTART_AP_DAEMON, 124, 0, true},
        {AM_RESTART_AP_DAEMON, 123, 1, false}, {AM_RESULT, 124, 1, false},
    };
    for (const Case& c : cases) {
        uint8 data[124] = {};
        data[121] = 0xEE;  // the last byte of keyLen, just before the flag
        data[122] = c.force;
        data[123] = 1;  // hasKey
        MsgPtr m(TransportMsgCreate(c.type, data, c.length));
        ASSERT_TRUE(m);
        uint8 force = 0xAA;
        EXPECT_EQ(AmReadForce(m.get(), &force), c.readable) << c.type << " " << c.length;
        if (c.readable) {
            EXPECT_EQ(force, c.force) << c.type;
        }
    }
    EXPECT_FALSE(AmReadForce(nullptr, nullptr));
}

TEST(McAppMsg, TextsAndEmptyBlocks) {
    MsgPtr t(AmCreateText(AM_PRINT, "DEVICE PIN: 12345670"));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->length, 20u + 4u);
    EXPECT_EQ(AmReadText(t.get()), "DEVICE PIN: 12345670");
    MsgPtr o(AmCreateText(AM_PRINT_OWNED, "owned"));
    EXPECT_EQ(AmReadText(o.get()), "owned");

    AmEnrolleeRequest er = {};
    memset(er.deviceName, 'D', sizeof(er.deviceName));  // unterminated: cut to 31
    strcpy(er.modelNumber, "M1");
    er.uuid[15] = 0xAB;
    MsgPtr e(AmCreateEnrolleeRequest(er));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->length, 112u);
    EXPECT_EQ(TransportMsgData(e.get())[31], 0);
    EXPECT_EQ(TransportMsgData(e.get())[111], 0xAB);
    AmEnrolleeRequest eback;
    ASSERT_TRUE(AmReadEnrolleeRequest(e.get(), &eback));
    EXPECT_EQ(strlen(eback.deviceName), 31u);
    EXPECT_STREQ(eback.modelNumber, "M1");

    MsgPtr p(AmCreateEmpty(AM_PROMPT_AP));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->length, 8u);
    MsgPtr q(AmCreateEmpty(AM_QUIT));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->length, 0u);
}

}  // namespace
