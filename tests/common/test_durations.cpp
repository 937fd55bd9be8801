#include <gtest/gtest.h>

#include "common/Durations.h"
#include "common/TestDurations.h"

// Tests run with the shipped values: only the end-to-end daemon divides them.
TEST(Durations, TestHookSetsForItsScopeAndPutsBackWhatWasInForce) {
    ASSERT_EQ(DurationDivisor(), 1u);
    const uint32 walk = DurationDefaultMs(Duration::WalkTime);
    ASSERT_EQ(DurationMs(Duration::WalkTime), walk);
    {
        CTestDurations outer{{Duration::WalkTime, 50}, {Duration::SessionWatchdog, 0}};
        EXPECT_EQ(DurationMs(Duration::WalkTime), 50u);
        EXPECT_EQ(DurationMs(Duration::SessionWatchdog), 0u);  // zero is a duration too
        {
            CTestDurations inner;
            inner.Set(Duration::WalkTime, 7);
            inner.Set(Duration::WalkTime, 8);  // set twice: undone in reverse order
            EXPECT_EQ(DurationMs(Duration::WalkTime), 8u);
        }
        EXPECT_EQ(DurationMs(Duration::WalkTime), 50u);
        EXPECT_EQ(DurationMs(Duration::M2dWait), DurationDefaultMs(Duration::M2dWait));
    }
    EXPECT_EQ(DurationMs(Duration::WalkTime), walk);
    EXPECT_EQ(DurationMs(Duration::SessionWatchdog), DurationDefaultMs(Duration::SessionWatchdog));
}

TEST(Durations, ShortenedDurationsStayAboveZero) {
    const struct {
        uint32 ms, divisor, shortened;
    } cases[] = {
        {120000, 20, 6000},                // the walk time of the end-to-end daemon
        {500, 20, 25},       {10, 20, 1},  // never 0, which would mean "no wait" to some callers
        {1, 20, 1},          {0, 20, 0},   // no wait stays no wait
        {300000, 1, 300000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShortenedMs(c.ms, c.divisor), c.shortened) << c.ms << " / " << c.divisor;
}
