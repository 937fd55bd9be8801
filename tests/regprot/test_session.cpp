#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "regprot/RegSession.h"

TEST(RegSession, StartsEmpty) {
    RegSession s;
    EXPECT_EQ(s.status, 0u);
    EXPECT_EQ(s.lastRecvStage, 99u);
    EXPECT_EQ(s.lastSentStage, 99u);
    EXPECT_FALSE(s.dhKeyPair);
    EXPECT_FALSE(s.enrolleeRecord);
    EXPECT_FALSE(s.staSettings);
    EXPECT_EQ(s.authKey.GetLength(), 0u);
    DeviceRecord peer{};
    EXPECT_EQ(peer.ssid[0], 0);
    EXPECT_EQ(peer.keyMgmt[0], 0);
}

// A lent key pair and a lent local record outlive the session; what it made goes with it
// (ASan reports a double free or a leak otherwise).
TEST(RegSession, FreesOnlyWhatItOwns) {
    DhKeyPtr daemonPair(EVP_PKEY_new());
    DeviceRecord local{};
    local.isAp = 1;
    {
        RegSession s;
        s.dhKeyPair.Lend(daemonPair.get());
        s.registrarRecord.Lend(&local);
        s.enrolleeRecord.Own(std::unique_ptr<DeviceRecord>(new DeviceRecord()));
        s.staSettings.Own(SettingsPtr(new M7StaSettingsRecord()));
        EXPECT_FALSE(s.dhKeyPair.Owns());
        EXPECT_TRUE(s.enrolleeRecord.Owns());
        EXPECT_EQ(s.registrarRecord->isAp, 1);
        EXPECT_NE(SettingsAs<M7StaSettingsRecord>(s.staSettings.Get()), nullptr);
        EXPECT_EQ(SettingsAs<CredentialListRecord>(s.staSettings.Get()), nullptr);
    }
    EXPECT_EQ(EVP_PKEY_up_ref(daemonPair.get()), 1);  // still alive
    EVP_PKEY_free(daemonPair.get());

    RegSession own;
    own.dhKeyPair.Own(DhKeyPtr(EVP_PKEY_new()));
    EXPECT_TRUE(own.dhKeyPair.Owns());
}

// A restart keeps the settings: moving the slot carries ownership over.
TEST(RegSession, SettingsMoveToTheNextSession) {
    RegSession first;
    first.staSettings.Own(SettingsPtr(new M7StaSettingsRecord()));
    SettingsRecord* rec = first.staSettings.Get();
    RegSession next;
    next.staSettings = std::move(first.staSettings);
    EXPECT_FALSE(first.staSettings);
    EXPECT_EQ(next.staSettings.Get(), rec);
    EXPECT_TRUE(next.staSettings.Owns());
}
