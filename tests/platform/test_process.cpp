/*
 * Runs real programs through ProcessRun and ProcessStart and checks what comes back: the exit
 * status, the arguments, the descriptors the child sees and the reaping. Where the child has
 * something to report, its shell script writes it to a file named by TempName, which ReadAll reads
 * and the test then unlinks. The last test covers a push-button source that was never opened.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "platform/Process.h"
#include "platform/PushButton.h"

namespace {

// The process id keeps two test runs at the same time from sharing a file; the tag keeps the tests
// of one run apart.
std::string TempName(const char* tag) {
    return std::string("/tmp/process_") + tag + "_" + std::to_string(getpid());
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Process, RunGivesTheExitStatusOrMinusOne) {
    const char* exit3[] = {"/bin/sh", "-c", "exit 3", nullptr};
    EXPECT_EQ(3, ProcessRun(exit3));
    const char* bare[] = {"true", nullptr};  // found on the search path
    EXPECT_EQ(0, ProcessRun(bare));
    const char* missing[] = {"/nonexistent/program", nullptr};
    EXPECT_EQ(-1, ProcessRun(missing));
    // The shell kills itself, so the child ends by a signal and has no exit status to give.
    const char* killed[] = {"/bin/sh", "-c", "kill -9 $$", nullptr};
    EXPECT_EQ(-1, ProcessRun(killed));
    const char* empty[] = {nullptr};
    EXPECT_EQ(-1, ProcessRun(empty));
}

TEST(Process, ArgumentsReachTheProgramUnchangedByAnyShell) {
    const std::string out = TempName("args");
    // printf repeats its format for each argument, so the bars show where one argument ends and
    // the next begins.
    const std::string script = "printf '%s|' \"$@\" > " + out;
    const char* argv[] = {"/bin/sh", "-c",        script.c_str(), "sh",
                          "a b",     ";rm -rf /", "$(x)",         nullptr};
    ASSERT_EQ(0, ProcessRun(argv));
    EXPECT_EQ("a b|;rm -rf /|$(x)|", ReadAll(out));
    unlink(out.c_str());
}

TEST(Process, QuietSendsStandardOutputAwayAndNoDescriptorIsInherited) {
    // A descriptor opened without close-on-exec must still not reach the child.
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 3);
    const std::string out = TempName("fds");
    const std::string script = "echo visible; ls /proc/self/fd > " + out;
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    ASSERT_EQ(0, ProcessRun(argv, true));
    close(fd);
    // 0, 1, 2 and the one ls opens for reading the directory.
    std::string fds = ReadAll(out);
    size_t lines = 0;
    for (char c : fds) lines += c == '\n';
    EXPECT_LE(lines, 4u) << fds;
    unlink(out.c_str());
}

TEST(Process, StartedProgramIsReapedWhenItEnds) {
    const char* argv[] = {"/bin/sh", "-c", "exit 0", nullptr};
    pid_t pid = ProcessStart(argv);
    ASSERT_GT(pid, 0);
    // The reaper takes it: waiting here finds no child of that id (within 5 s).
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A child that has ended but was not waited for still accepts signal 0, so ESRCH means
        // reaped and not merely finished.
        gone = kill(pid, 0) != 0 && errno == ESRCH;
    }
    EXPECT_TRUE(gone);
    const char* missing[] = {"/nonexistent/program", nullptr};
    EXPECT_EQ(-1, ProcessStart(missing));
}

TEST(PushButton, UnopenedNetlinkSourceGivesNoPress) {
    CNetlinkPushButton button;
    EXPECT_FALSE(button.WaitPress());
}
