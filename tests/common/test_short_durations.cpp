// Linked with the end-to-end daemon's app/ShortDurations.cpp: its divisor takes the place of
// the shipped one at link time, for every duration, and the test hook still comes first.
#include <gtest/gtest.h>

#include "common/Durations.h"
#include "common/TestDurations.h"

TEST(ShortDurations, TheEndToEndDaemonsDivisorShortensEveryDuration) {
    ASSERT_EQ(DurationDivisor(), kShortDurationDivisor);
    EXPECT_EQ(DurationMs(Duration::WalkTime), 120000u / kShortDurationDivisor);
    EXPECT_EQ(DurationMs(Duration::ApLockHold), 300000u / kShortDurationDivisor);
    EXPECT_EQ(DurationMs(Duration::HttpServerIdle), 3000u / kShortDurationDivisor);
    for (uint32 i = 0; i < kDurationCount; ++i) {
        const Duration d = static_cast<Duration>(i);
        EXPECT_EQ(DurationMs(d), ShortenedMs(DurationDefaultMs(d), kShortDurationDivisor)) << i;
    }
    CTestDurations set{{Duration::WalkTime, 120000}};
    EXPECT_EQ(DurationMs(Duration::WalkTime), 120000u);
}
