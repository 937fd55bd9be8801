/*
 * Drives the AP setup lock through its calls on a clock the test sets by hand, and checks when PIN
 * failures raise the temporary lock and when it lifts. Failures enter through
 * Provisor::CountPinFailure; the two hooks write what they are told into a HookLog, so a test can
 * compare the lock state with the number of refreshes and reports. State, failure count, clock and
 * hooks are process-wide, which is why the fixture sets them up front and undoes them afterwards.
 * The last test needs no clock: it checks the lock file on a temporary path.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "aplock/ApLock.h"
#include "common/Durations.h"
#include "platform/HostPaths.h"

namespace {

// Atomic because the concurrent test counts failures, and so may read the clock, from four
// threads.
std::atomic<uint64_t> s_now{0};
uint64_t FakeNow() {
    return s_now.load();
}

struct HookLog {
    std::atomic<int> refreshes{0};
    std::atomic<int> reports{0};
    std::string lastReport;
};

void OnRefresh(void* cookie) {
    static_cast<HookLog*>(cookie)->refreshes++;
}
void OnReport(const char* text, void* cookie) {
    auto* log = static_cast<HookLog*>(cookie);
    log->lastReport = text;
    log->reports++;
}

// The daemon's own limits (30 failures, 300 s, 300 s) on a clock the test moves.
class ApLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests spell out numbers next to these limits (29 and 30 failures, 299999 and 300000
        // ms), so a changed limit stops the set-up here.
        ASSERT_EQ(kApLockFailureLimit, 30u);
        ASSERT_EQ(DurationMs(Duration::ApLockWindow), 300000u);
        ASSERT_EQ(DurationMs(Duration::ApLockHold), 300000u);
        // A count of 0 leaves the limit of 30 in force; the Provisor tests pass 1 to lock at the
        // first failure.
        ApLockSetTestCounter(0, &FakeNow);
        s_now = 1000000;
        ApLockSetState(AP_LOCK_OFF);
        ApLockClearFailures();
        ApLockSetRefreshHook(&OnRefresh, &m_log);
        ApLockSetReportHook(&OnReport, &m_log);
    }
    void TearDown() override {
        // The hooks hold a pointer to m_log, which goes with the fixture, so they are taken out
        // first.
        ApLockSetRefreshHook(nullptr, nullptr);
        ApLockSetReportHook(nullptr, nullptr);
        ApLockSetTestCounter(0, nullptr);
        ApLockSetState(AP_LOCK_OFF);
        ApLockClearFailures();
    }
    // The clock moves after each failure: Fail(29, 10000) counts at 0, 10, ... 280 s and leaves
    // the clock at 290 s.
    void Fail(int n, uint64_t stepMs = 0) {
        for (int i = 0; i < n; ++i) {
            Provisor::CountPinFailure();
            s_now += stepMs;
        }
    }
    HookLog m_log;
};

TEST_F(ApLockTest, ThirtiethFailureInWindowSetsTemporaryLockUntilItsTimeIsOver) {
    Fail(29, 10000);  // 29 failures over 290 s
    EXPECT_EQ(ApLockGetState(), AP_LOCK_OFF);
    EXPECT_EQ(m_log.refreshes, 0);
    s_now = 1000000 + 299999;
    Fail(1);
    EXPECT_EQ(ApLockGetState(), AP_LOCK_TEMPORARY);
    EXPECT_EQ(g_apLockState.load(), AP_LOCK_TEMPORARY);
    EXPECT_EQ(m_log.refreshes, 1);
    EXPECT_EQ(m_log.reports, 1);
    EXPECT_EQ(m_log.lastReport, "Detected Brute Force Attack::AP Setup Temp Lock");

    const uint64_t lockedAt = s_now;
    s_now = lockedAt + 299999;
    // One millisecond before the 300 s are over the lock holds; at 300000 it lifts, and a further
    // call finds nothing to lift.
    EXPECT_FALSE(ApLockLiftExpired());
    EXPECT_EQ(ApLockGetState(), AP_LOCK_TEMPORARY);
    s_now = lockedAt + 300000;
    EXPECT_TRUE(ApLockLiftExpired());
    EXPECT_EQ(ApLockGetState(), AP_LOCK_OFF);
    EXPECT_FALSE(ApLockLiftExpired());
}

TEST_F(ApLockTest, WindowDoesNotSlideAndTheLateFailureIsNotCounted) {
    Fail(29);
    s_now += 300000;  // the window of the first failure is over
    Fail(1);          // empties the count, is not counted itself
    Fail(29);
    // Had the late failure been counted, these 29 would have made 30 and the lock would be on.
    EXPECT_EQ(ApLockGetState(), AP_LOCK_OFF);
    Fail(1);
    EXPECT_EQ(ApLockGetState(), AP_LOCK_TEMPORARY);
}

TEST_F(ApLockTest, CountStartsOverAfterTheLock) {
    Fail(30);
    ASSERT_EQ(ApLockGetState(), AP_LOCK_TEMPORARY);
    s_now += 300000;
    ASSERT_TRUE(ApLockLiftExpired());
    // The old window is over too. A count kept from before the lock would swallow the first of
    // these as a late failure, and the lock would not come at the thirtieth.
    Fail(29);
    EXPECT_EQ(ApLockGetState(), AP_LOCK_OFF);
    Fail(1);
    EXPECT_EQ(ApLockGetState(), AP_LOCK_TEMPORARY);
    EXPECT_EQ(m_log.refreshes, 2);
}

TEST_F(ApLockTest, PermanentLockIsNeverTurnedIntoATemporaryOne) {
    ApLockSetState(AP_LOCK_PERMANENT);
    Fail(30);
    EXPECT_EQ(ApLockGetState(), AP_LOCK_PERMANENT);
    EXPECT_EQ(m_log.refreshes, 0);
    s_now += 10 * 300000;
    EXPECT_FALSE(ApLockLiftExpired());
    EXPECT_EQ(ApLockGetState(), AP_LOCK_PERMANENT);
}

TEST_F(ApLockTest, RunningTemporaryLockKeepsItsTime) {
    Fail(30);
    const uint64_t lockedAt = s_now;
    s_now = lockedAt + 200000;
    Fail(30);  // a second burst while locked does not push the end out
    EXPECT_EQ(m_log.refreshes, 1);
    s_now = lockedAt + 300000;
    EXPECT_TRUE(ApLockLiftExpired());
}

TEST_F(ApLockTest, OperatorUnlockLiftsATemporaryLock) {
    Fail(30);
    ApLockSetState(AP_LOCK_OFF);
    s_now += 300000;
    // The state is already off, so the end of the former hold has nothing to lift.
    EXPECT_FALSE(ApLockLiftExpired());
    EXPECT_EQ(ApLockGetState(), AP_LOCK_OFF);
}

TEST_F(ApLockTest, ConcurrentFailuresLockOnceAndReportOnce) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            // Four threads make 120 failures at one instant of the clock, yet the limit may be
            // acted on once.
            for (int i = 0; i < 30; ++i) Provisor::CountPinFailure();
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(ApLockGetState(), AP_LOCK_TEMPORARY);
    EXPECT_EQ(m_log.refreshes, 1);
    EXPECT_EQ(m_log.reports, 1);
}

TEST_F(ApLockTest, ClearedHookIsNotCalled) {
    ApLockSetRefreshHook(nullptr, nullptr);
    ApLockSetReportHook(nullptr, nullptr);
    Fail(30);
    EXPECT_EQ(ApLockGetState(), AP_LOCK_TEMPORARY);
    EXPECT_EQ(m_log.refreshes, 0);
    EXPECT_EQ(m_log.reports, 0);
}

TEST(ApLockFile, PresenceIsWhetherTheFileOpens) {
    char dir[] = "/tmp/aplockXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string saved = HostPaths().apLockFile;
    HostPaths().apLockFile = std::string(dir) + "/wps_ap_lock.txt";
    EXPECT_FALSE(IsApLockFilePresent());
    FILE* f = fopen(HostPaths().apLockFile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);  // empty: only its existence matters
    EXPECT_TRUE(IsApLockFilePresent());
    // rmdir takes an empty directory, so the file goes first.
    unlink(HostPaths().apLockFile.c_str());
    rmdir(dir);
    HostPaths().apLockFile = saved;
}

}  // namespace
