#include "common/Durations.h"

#include <atomic>

namespace wsc_durations {
// What the test hook set, plus one; 0 where it set nothing. Constant-initialised, so it is
// ready before any static constructor reads a duration. Written only by CTestDurations.
std::atomic<uint32> g_testMsPlusOne[kDurationCount];
}  // namespace wsc_durations

// Weak, so that the end-to-end daemon's own definition takes its place at link time.
__attribute__((weak)) uint32 DurationDivisor() {
    return 1;
}

uint32 DurationMs(Duration d) {
    const uint32 i = static_cast<uint32>(d);
    if (i >= kDurationCount) return 0;
    const uint32 set = wsc_durations::g_testMsPlusOne[i].load(std::memory_order_relaxed);
    if (set != 0) return set - 1;
    return ShortenedMs(kDurationTable[i].defaultMs, DurationDivisor());
}
