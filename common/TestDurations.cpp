#include "common/TestDurations.h"

#include <atomic>

namespace wsc_durations {
extern std::atomic<uint32> g_testMsPlusOne[kDurationCount];
}  // namespace wsc_durations

CTestDurations::CTestDurations(std::initializer_list<std::pair<Duration, uint32>> values) {
    for (const auto& v : values) Set(v.first, v.second);
}

CTestDurations::~CTestDurations() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
        wsc_durations::g_testMsPlusOne[static_cast<uint32>(it->first)] = it->second;
}

void CTestDurations::Set(Duration d, uint32 ms) {
    const uint32 i = static_cast<uint32>(d);
    if (i >= kDurationCount || ms == 0xffffffffu) return;
    m_saved.emplace_back(d, wsc_durations::g_testMsPlusOne[i].exchange(ms + 1));
}
