#include "app/AppTiming.h"

#include <mutex>

namespace {
std::mutex s_timingMutex;
AppTiming s_timing = AppDefaultTiming();
}  // namespace

AppTiming AppDefaultTiming() {
    AppTiming t;
    t.initPauseMs = 1000;
    t.modePauseMs = 1000;
    t.stopPauseMs = 3000;
    t.cbQueueTimeoutMs = 10000;
    t.wpaCliPauseMs = 1000;
    t.supplicantConfigPauseMs = 1000;
    t.supplicantStartPauseMs = 3000;
    t.settingsNoticePauseMs = 2000;
    t.restartDelayMs = 2000;
    t.restartSoftDelayMs = 1000;
    t.restartGapMs = 1000;
    return t;
}

AppTiming AppGetTiming() {
    std::lock_guard<std::mutex> g(s_timingMutex);
    return s_timing;
}

void AppSetTiming(const AppTiming& timing) {
    std::lock_guard<std::mutex> g(s_timingMutex);
    s_timing = timing;
}
