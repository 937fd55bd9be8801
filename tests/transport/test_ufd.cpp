#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/ByteBuffer.h"
#include "common/TestDurations.h"
#include "inc/WscError.h"
#include "platform/FakeUsbDrive.h"
#include "platform/HostPaths.h"
#include "platform/UsbDrive.h"
#include "support/TestFiles.h"
#include "transport/OobUfd.h"
#include "transport/TransportRouter.h"
#include "transport/TransportTestSupport.h"

namespace {

// The announcements that reached a sink; announcements carry no data.
std::vector<uint32> Types(MessageSink& sink) {
    std::lock_guard<std::mutex> g(sink.lock);
    std::vector<uint32> types;
    for (const auto& m : sink.messages) types.push_back(m.data.empty() ? m.type : 0xffffffffu);
    return types;
}

class UfdTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = m_tmp.Path();
        ASSERT_FALSE(m_root.empty());
        m_dir = m_root + "/SMRTNTKY/WFAWSC";
        auto drive = std::unique_ptr<CFakeUsbDrive>(new CFakeUsbDrive(m_root));
        mp_drive = drive.get();
        mp_ufd.reset(new COobUfd(std::move(drive)));
        mp_ufd->SetCallback(MessageSink::Callback, &m_owner);
        ASSERT_EQ(mp_ufd->Init(), RES_SUCCESS);
    }
    void TearDown() override {
        mp_ufd->Deinit();
        mp_ufd.reset();
    }
    // Plugs the drive in and waits for the announcement.
    void Plug() {
        size_t before = Types(m_owner).size();
        mp_drive->SetPresent(true);
        ASSERT_EQ(mp_ufd->StartMonitor(), RES_SUCCESS);
        ASSERT_TRUE(m_owner.WaitFor(before + 1));
        ASSERT_EQ(Types(m_owner).back(), MT_UFD_MOUNTED);
    }
    void PutFile(const std::string& name, const std::string& text) {
        ASSERT_TRUE(UsbMakeDirectories(m_root.c_str(), "SMRTNTKY/WFAWSC"));
        std::ofstream(m_dir + "/" + name, std::ios::binary) << text;
    }
    std::string FileText(const std::string& name) { return ReadFile(m_dir + "/" + name); }

    CTempDir m_tmp{"ufd"};
    CTestDurations m_durations{{Duration::UfdRound, 5}, {Duration::UfdWriteSettle, 0}};
    std::string m_root, m_dir;
    CFakeUsbDrive* mp_drive = nullptr;
    std::unique_ptr<COobUfd> mp_ufd;
    MessageSink m_owner;
};

const uint8 kMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

}  // namespace

TEST_F(UfdTest, FileNamesByKind) {
    Plug();
    struct Case {
        uint32 kind;
        const char* name;
    } cases[] = {
        {UFD_FILE_SETTINGS, "00000000.WSC"},
        {UFD_FILE_DEVICE_PASSWORD, "001a2b3c.WFA"},
        {UFD_FILE_NEWEST_PASSWORD, "00000000.WFA"},
        {UFD_FILE_REGISTRAR_PIN, "001a2b3c.WSC"},
    };
    for (const auto& c : cases) {
        std::string path;
        EXPECT_EQ(mp_ufd->BuildFilePath(c.kind, kMac, &path), RES_SUCCESS);
        EXPECT_EQ(path, m_dir + "/" + c.name);
    }
    struct stat st;
    EXPECT_EQ(stat(m_dir.c_str(), &st), 0);  // made before the first access
    std::string path;
    EXPECT_EQ(mp_ufd->BuildFilePath(4, kMac, &path), RES_INVALID_PARAM);
    EXPECT_EQ(mp_ufd->BuildFilePath(UFD_FILE_REGISTRAR_PIN, nullptr, &path), RES_INVALID_PARAM);
}

TEST_F(UfdTest, NewestPasswordFileIsTheLastNonZeroHexWfaName) {
    Plug();
    struct Case {
        std::vector<const char*> entries;
        const char* chosen;
    } cases[] = {
        {{"00000000.WFA", "0A1B2C3D.wfa", "FFFFFFFF.WSC"}, "0A1B2C3D.wfa"},
        {{"00000000.WFA", "README"}, "00000000.WFA"},
        {{"1.WFA", "0002.WfA", "FFFFFFFFF.WFA", "ABCDEFGG.WFA", "C.WFA.bak", "D.WFAX"}, "1.WFA"},
        {{"0A1B2C3D.WFA", "0a1b2c3d.WFA", "00000001.wfa"}, "0a1b2c3d.WFA"},
        {{}, "00000000.WFA"},
    };
    for (const auto& c : cases) {
        std::system(("rm -rf '" + m_dir + "'").c_str());
        ASSERT_TRUE(UsbMakeDirectories(m_root.c_str(), "SMRTNTKY/WFAWSC"));
        for (const char* e : c.entries) PutFile(e, "x");
        std::string path;
        EXPECT_EQ(mp_ufd->BuildFilePath(UFD_FILE_NEWEST_PASSWORD, nullptr, &path), RES_SUCCESS);
        EXPECT_EQ(path, m_dir + "/" + c.chosen);
    }
}

TEST_F(UfdTest, ReadAppendsTheFileUnmountsAndForgetsTheMountPoint) {
    std::string text(1000, '\0');
    for (size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>(i * 7);
    PutFile("001a2b3c.WSC", text);
    Plug();
    mp_drive->ClearCalls();

    CByteBuffer out;
    const uint8 head[3] = {9, 8, 7};
    out.Append(3, head);
    ASSERT_EQ(mp_ufd->ReadOobData(UFD_FILE_REGISTRAR_PIN, kMac, out), RES_SUCCESS);
    ASSERT_EQ(out.GetLength(), 1003u);
    EXPECT_EQ(std::memcmp(out.GetBuf(), head, 3), 0);
    EXPECT_EQ(std::memcmp(out.GetBuf() + 3, text.data(), text.size()), 0);
    EXPECT_EQ(mp_drive->Calls(), std::vector<std::string>{"umount /dev/sda1"});

    // Still announced as mounted, but unmounted: neither a read nor a write reaches the
    // directory under the mount point any more.
    EXPECT_EQ(mp_ufd->ReadOobData(UFD_FILE_REGISTRAR_PIN, kMac, out), RES_UFD_FILE_ERROR);
    CByteBuffer in;
    in.Append(3, head);
    EXPECT_EQ(mp_ufd->WriteOobData(UFD_FILE_SETTINGS, kMac, in), RES_UFD_FILE_ERROR);
    EXPECT_EQ(FileText("00000000.WSC"), "");
    std::string path;
    EXPECT_EQ(mp_ufd->BuildFilePath(UFD_FILE_SETTINGS, kMac, &path), RES_NOT_INITIALIZED);
}

TEST_F(UfdTest, WriteReplacesTheFileThenUnmounts) {
    PutFile("00000000.WSC", std::string(500, 'o'));
    Plug();
    mp_drive->ClearCalls();
    CByteBuffer in;
    in.Append(5, reinterpret_cast<const uint8*>("hello"));
    ASSERT_EQ(mp_ufd->WriteOobData(UFD_FILE_SETTINGS, kMac, in), RES_SUCCESS);
    EXPECT_EQ(FileText("00000000.WSC"), "hello");
    EXPECT_EQ(mp_drive->Calls(), std::vector<std::string>{"umount /dev/sda1"});
}

TEST_F(UfdTest, FailuresOfReadAndWrite) {
    CByteBuffer out;
    CByteBuffer in;
    in.Append(2, reinterpret_cast<const uint8*>("ab"));
    // No drive: nothing announced, nothing readable or writable.
    EXPECT_EQ(mp_ufd->ReadOobData(UFD_FILE_SETTINGS, kMac, out), RES_UFD_NOT_MOUNTED);
    EXPECT_EQ(mp_ufd->WriteOobData(UFD_FILE_SETTINGS, kMac, in), RES_UFD_NOT_MOUNTED);
    EXPECT_TRUE(Types(m_owner).empty());

    Plug();
    mp_drive->ClearCalls();
    EXPECT_EQ(mp_ufd->ReadOobData(4, kMac, out), RES_INVALID_PARAM);
    EXPECT_EQ(mp_ufd->WriteOobData(4, kMac, in), RES_INVALID_PARAM);
    EXPECT_EQ(mp_ufd->ReadOobData(UFD_FILE_SETTINGS, kMac, out), RES_UFD_FILE_ERROR);  // missing

    // A link on the drive is not followed, a directory is not a file, and a file over 64 KiB
    // is refused; none of them unmounts the drive.
    std::string outside = m_root + "/outside";
    std::ofstream(outside) << "secret";
    ASSERT_TRUE(UsbMakeDirectories(m_root.c_str(), "SMRTNTKY/WFAWSC"));
    ASSERT_EQ(symlink(outside.c_str(), (m_dir + "/00000000.WSC").c_str()), 0);
    EXPECT_EQ(mp_ufd->ReadOobData(UFD_FILE_SETTINGS, kMac, out), RES_UFD_FILE_ERROR);
    ASSERT_EQ(mkdir((m_dir + "/001a2b3c.WFA").c_str(), 0755), 0);
    EXPECT_EQ(mp_ufd->ReadOobData(UFD_FILE_DEVICE_PASSWORD, kMac, out), RES_UFD_FILE_ERROR);
    PutFile("001a2b3c.WSC", std::string(UFD_MAX_FILE_SIZE + 1, 'x'));
    EXPECT_EQ(mp_ufd->ReadOobData(UFD_FILE_REGISTRAR_PIN, kMac, out), RES_UFD_READ_ERROR);
    EXPECT_EQ(out.GetLength(), 0u);
    EXPECT_TRUE(mp_drive->Calls().empty());

    // Writing over the link replaces the link, never the file it points at.
    ASSERT_EQ(mp_ufd->WriteOobData(UFD_FILE_SETTINGS, kMac, in), RES_SUCCESS);
    std::ifstream check(outside);
    std::string left;
    check >> left;
    EXPECT_EQ(left, "secret");
}

TEST_F(UfdTest, ExactlyTheCapIsRead) {
    PutFile("00000000.WSC", std::string(UFD_MAX_FILE_SIZE, 'x'));
    Plug();
    CByteBuffer out;
    EXPECT_EQ(mp_ufd->ReadOobData(UFD_FILE_SETTINGS, kMac, out), RES_SUCCESS);
    EXPECT_EQ(out.GetLength(), static_cast<uint32>(UFD_MAX_FILE_SIZE));
}

TEST_F(UfdTest, EmptyWriteOnlyUnmounts) {
    CByteBuffer empty;
    EXPECT_EQ(mp_ufd->WriteOobData(UFD_FILE_SETTINGS, kMac, empty), RES_SUCCESS);
    Plug();
    mp_drive->ClearCalls();
    EXPECT_EQ(mp_ufd->WriteOobData(UFD_FILE_SETTINGS, kMac, empty), RES_SUCCESS);
    EXPECT_EQ(mp_drive->Calls(), std::vector<std::string>{"umount /dev/sda1"});
    struct stat st;
    EXPECT_NE(stat((m_dir + "/00000000.WSC").c_str(), &st), 0);
}

TEST_F(UfdTest, MonitorMountsAnnouncesAndNoticesRemoval) {
    // A mount that fails is retried every round without announcement.
    mp_drive->SetMountStatus(32);
    mp_drive->SetPresent(true);
    ASSERT_EQ(mp_ufd->StartMonitor(), RES_SUCCESS);
    EXPECT_EQ(mp_ufd->StartMonitor(), RES_SUCCESS);  // no second thread
    ASSERT_TRUE(mp_drive->WaitCalls(4));
    std::vector<std::string> calls = mp_drive->Calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "umount /dev/sda1");
    EXPECT_EQ(calls[1], "mount /dev/sda1 /mnt/usbflash");
    EXPECT_EQ(calls[2], "umount /dev/sda1");
    EXPECT_TRUE(Types(m_owner).empty());

    mp_drive->SetMountStatus(0);
    ASSERT_TRUE(m_owner.WaitFor(1));
    mp_drive->SetPresent(false);
    ASSERT_TRUE(m_owner.WaitFor(2));
    EXPECT_EQ(Types(m_owner), (std::vector<uint32>{MT_UFD_MOUNTED, MT_UFD_REMOVED}));
    std::string path;
    EXPECT_EQ(mp_ufd->BuildFilePath(UFD_FILE_SETTINGS, kMac, &path), RES_NOT_INITIALIZED);
    CByteBuffer out;
    EXPECT_EQ(mp_ufd->ReadOobData(UFD_FILE_SETTINGS, kMac, out), RES_UFD_NOT_MOUNTED);

    // Plugged in again: mounted and announced anew.
    mp_drive->SetPresent(true);
    ASSERT_TRUE(m_owner.WaitFor(3));
    EXPECT_EQ(Types(m_owner).back(), MT_UFD_MOUNTED);
    EXPECT_EQ(mp_ufd->StopMonitor(), RES_SUCCESS);
    EXPECT_EQ(mp_ufd->StopMonitor(), RES_SUCCESS);
}

TEST_F(UfdTest, AMountTableEntryThatDoesNotFitIsNotTaken) {
    mp_drive->SetTableMountPoint("/" + std::string(UFD_TEXT_SIZE, 'm'));
    mp_drive->SetPresent(true);
    ASSERT_EQ(mp_ufd->StartMonitor(), RES_SUCCESS);
    ASSERT_TRUE(mp_drive->WaitCalls(6));  // three mount rounds
    EXPECT_TRUE(Types(m_owner).empty());
    mp_drive->SetTableMountPoint(m_root);
    ASSERT_TRUE(m_owner.WaitFor(1));
}

TEST_F(UfdTest, LifecycleResults) {
    uint8 buf[4] = {};
    uint32 len = sizeof buf;
    EXPECT_EQ(mp_ufd->SendData(buf, 1, nullptr), RES_NOT_IMPLEMENTED);
    EXPECT_EQ(mp_ufd->ReadData(buf, &len), RES_NOT_IMPLEMENTED);
    EXPECT_EQ(mp_ufd->Deinit(), RES_SUCCESS);
    EXPECT_FALSE(mp_ufd->IsInitialised());
    EXPECT_EQ(mp_ufd->StartMonitor(), RES_NOT_INITIALIZED);
    EXPECT_EQ(mp_ufd->StopMonitor(), RES_NOT_INITIALIZED);
    EXPECT_EQ(mp_ufd->Deinit(), RES_NOT_INITIALIZED);
    ASSERT_EQ(mp_ufd->Init(), RES_SUCCESS);
    ASSERT_EQ(mp_ufd->StartMonitor(), RES_SUCCESS);
    EXPECT_EQ(mp_ufd->Deinit(), RES_SUCCESS);  // stops the running monitor
}

// Through the router, as the MC uses it: the mount reaches the master callback, the file is
// read by type, and the removal is dropped.
TEST(UfdRouter, MountReachesTheMasterAndFilesAreReadByType) {
    CTempDir tmp{"ufd"};
    const std::string root = tmp.Path();
    CTestDurations durations{{Duration::UfdRound, 5}, {Duration::UfdWriteSettle, 0}};
    ASSERT_FALSE(root.empty());
    CFakeUsbDrive* drive = nullptr;
    CTransportRouter router([&](uint32 type) -> std::unique_ptr<CTransportBase> {
        if (type != TT_UFD) return nullptr;
        auto fake = std::unique_ptr<CFakeUsbDrive>(new CFakeUsbDrive(root));
        drive = fake.get();
        return std::unique_ptr<CTransportBase>(new COobUfd(std::move(fake)));
    });
    MessageSink mc;
    ASSERT_EQ(router.Init(), RES_SUCCESS);
    router.SetMasterCallback(MessageSink::Callback, &mc);
    ASSERT_EQ(router.StartTransport(TT_UFD), RES_SUCCESS);
    ASSERT_NE(drive, nullptr);
    ASSERT_TRUE(UsbMakeDirectories(root.c_str(), "SMRTNTKY/WFAWSC"));
    std::ofstream(root + "/SMRTNTKY/WFAWSC/00000000.WSC") << "settings";
    drive->SetPresent(true);
    ASSERT_TRUE(mc.WaitFor(1));
    EXPECT_EQ(Types(mc), std::vector<uint32>{MT_UFD_MOUNTED});

    CByteBuffer out;
    ASSERT_EQ(router.ReadOobData(TT_UFD, UFD_FILE_SETTINGS, kMac, out), RES_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetBuf()), out.GetLength()),
              "settings");
    size_t checks = drive->Checks();
    drive->SetPresent(false);
    ASSERT_TRUE(drive->WaitChecks(checks + 2));  // a round past the one that saw it go
    EXPECT_EQ(router.ReadOobData(TT_UFD, UFD_FILE_SETTINGS, kMac, out), RES_UFD_NOT_MOUNTED);
    EXPECT_EQ(router.Deinit(), RES_SUCCESS);
    EXPECT_EQ(Types(mc), std::vector<uint32>{MT_UFD_MOUNTED});
}
