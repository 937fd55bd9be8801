/*
 * Exercises the USB drive code on a temporary directory in place of the real system. The fixture
 * lets a test point the shared HostPaths table at its own mount table, presence path and mount
 * tools. The tests cover parsing of the mount table, the lookups that go through HostPaths, the
 * arguments handed to the tools, and directory creation below a base path.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/HostPaths.h"
#include "platform/UsbDrive.h"
#include "support/TestFiles.h"

namespace {

// Redirects the host paths for one test and puts them back afterwards.
class UsbDriveHost : public ::testing::Test {
protected:
    void SetUp() override { m_saved = HostPaths(); }
    // gtest calls this after a fatal assertion too, so the shared table is restored for later
    // tests however this one ends.
    void TearDown() override { HostPaths() = m_saved; }
    CTempDir m_dir{"usbdrive"};
    HostPathTable m_saved;
};

}  // namespace

// The device must equal the whole first field, so /dev/sda10, x/dev/sda1 and a /dev/sda1 in second
// place do not match. A tab separates fields as a space does, \040 in a mount point is read as a
// space, the last line needs no newline, and a line without a mount point is no match.
TEST_F(UsbDriveHost, MountTableMatchesTheExactDeviceField) {
    struct Case {
        std::string table;
        bool found;
        const char* mountPoint;
    } cases[] = {
        {"/dev/sda10 /mnt/other vfat rw 0 0\n/dev/sda1 /mnt/usbflash vfat rw 0 0\n", true,
         "/mnt/usbflash"},
        {"/dev/sda10 /mnt/other vfat rw 0 0\n", false, ""},
        {"x/dev/sda1 /mnt/x vfat rw 0 0\nnone /dev/sda1 tmpfs rw 0 0\n", false, ""},
        {"/dev/sda1 /media/USB\\040DISK vfat rw 0 0\n", true, "/media/USB DISK"},
        {"/dev/sda1\t/mnt/tab vfat rw 0 0", true, "/mnt/tab"},
        {"/dev/sda1\n", false, ""},
        {"", false, ""},
        // An over-long line is skipped whole: its tail is not read as a line of its own.
        {("rootfs /" + std::string(300, 'a') + " /dev/sda1 /mnt/evil vfat rw 0 0\n" +
          "/dev/sda1 /mnt/good vfat rw 0 0\n"),
         true, "/mnt/good"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table.substr(0, 40));
        std::string table = m_dir.Write("mounts", c.table);
        std::string dev, mnt;
        EXPECT_EQ(UsbFindMountEntry(table.c_str(), "/dev/sda1", &dev, &mnt), c.found);
        if (c.found) {
            EXPECT_EQ(dev, "/dev/sda1");
            EXPECT_EQ(mnt, c.mountPoint);
        }
    }
    // A table that does not exist counts as no match.
    EXPECT_FALSE(
        UsbFindMountEntry((m_dir.Path() + "/none").c_str(), "/dev/sda1", nullptr, nullptr));
}

TEST_F(UsbDriveHost, PresenceAndMountTableComeFromTheHostPaths) {
    CLinuxUsbDrive drive;
    // Set after the drive is constructed, so the test holds only if the paths are looked up at the
    // time of the call.
    HostPaths().usbStorage = m_dir.Path() + "/usb-storage";
    HostPaths().mountTable = m_dir.Write("mounts", "/dev/sda1 /mnt/usbflash vfat rw 0 0\n");
    EXPECT_FALSE(drive.IsPresent());
    ASSERT_EQ(mkdir(HostPaths().usbStorage.c_str(), 0755), 0);
    EXPECT_TRUE(drive.IsPresent());
    std::string dev, mnt;
    EXPECT_TRUE(drive.FindMount("/dev/sda1", &dev, &mnt));
    EXPECT_EQ(mnt, "/mnt/usbflash");
}

TEST_F(UsbDriveHost, MountAndUmountRunAsArgumentVectors) {
    // Stand-ins for the tools record their arguments one a line; a shell would have run the
    // command hidden in the mount point.
    std::string log = m_dir.Path() + "/args";
    std::string script = m_dir.Write(
        "tool", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> " + log + "; done\nexit 3\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    HostPaths().mountProgram = script;
    HostPaths().umountProgram = script;
    CLinuxUsbDrive drive;
    std::string evil = m_dir.Path() + "/x; touch " + m_dir.Path() + "/pwned";
    // 3 is the script's own exit status, handed through to the caller.
    EXPECT_EQ(drive.Mount("/dev/sda1", evil.c_str()), 3);
    EXPECT_EQ(drive.Unmount("/dev/sda1"), 3);
    // Both calls append to one log: four arguments from the mount, then the lone device from the
    // unmount. The mount point stays on one line although it holds a space and a semicolon, so it
    // arrived as one argument.
    EXPECT_EQ(ReadFile(log), "-t\nvfat\n/dev/sda1\n" + evil + "\n/dev/sda1\n");
    EXPECT_NE(access((m_dir.Path() + "/pwned").c_str(), F_OK), 0);

    HostPaths().umountProgram = m_dir.Path() + "/missing";
    EXPECT_EQ(drive.Unmount("/dev/sda1"), -1);
    EXPECT_EQ(drive.Unmount(""), -1);
}

TEST_F(UsbDriveHost, MakeDirectoriesRefusesLinksAndDotDot) {
    const std::string& base = m_dir.Path();
    EXPECT_TRUE(UsbMakeDirectories(base.c_str(), "SMRTNTKY/WFAWSC"));
    struct stat st;
    ASSERT_EQ(stat((base + "/SMRTNTKY/WFAWSC").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(UsbMakeDirectories(base.c_str(), "SMRTNTKY/WFAWSC"));  // already there

    CTempDir other{"usbdrive"};
    std::string linked = base + "/linked";
    ASSERT_EQ(mkdir(linked.c_str(), 0755), 0);
    // The first component now leads to a directory elsewhere; following it would create WFAWSC
    // inside other, which the stat below rules out.
    ASSERT_EQ(symlink(other.Path().c_str(), (linked + "/SMRTNTKY").c_str()), 0);
    EXPECT_FALSE(UsbMakeDirectories(linked.c_str(), "SMRTNTKY/WFAWSC"));
    EXPECT_NE(stat((other.Path() + "/WFAWSC").c_str(), &st), 0);

    m_dir.Write("file", "x");
    EXPECT_FALSE(UsbMakeDirectories((base + "/file").c_str(), "A"));
    EXPECT_FALSE(UsbMakeDirectories(base.c_str(), "../escape"));
    EXPECT_FALSE(UsbMakeDirectories((base + "/absent").c_str(), "A"));
}
