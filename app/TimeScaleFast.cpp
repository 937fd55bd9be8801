// Linked only into wscd_e2e: every duration shortened by kTimeScaleDivisor.
#include "aplock/ApLock.h"
#include "app/AppTiming.h"
#include "app/TimeScale.h"
#include "mastercontrol/MC.h"
#include "statemachine/StateMachine.h"

namespace {

template <typename T>
T Fast(T ms) {
    if (ms == 0) return 0;
    T scaled = ms / kTimeScaleDivisor;
    return scaled == 0 ? 1 : scaled;
}

}  // namespace

void TimeScaleApply() {
    AppTiming a = AppDefaultTiming();
    a.initPauseMs = Fast(a.initPauseMs);
    a.modePauseMs = Fast(a.modePauseMs);
    a.stopPauseMs = Fast(a.stopPauseMs);
    a.cbQueueTimeoutMs = Fast(a.cbQueueTimeoutMs);
    a.wpaCliPauseMs = Fast(a.wpaCliPauseMs);
    a.supplicantConfigPauseMs = Fast(a.supplicantConfigPauseMs);
    a.supplicantStartPauseMs = Fast(a.supplicantStartPauseMs);
    a.settingsNoticePauseMs = Fast(a.settingsNoticePauseMs);
    a.restartDelayMs = Fast(a.restartDelayMs);
    a.restartSoftDelayMs = Fast(a.restartSoftDelayMs);
    a.restartGapMs = Fast(a.restartGapMs);
    AppSetTiming(a);

    McTiming m = McDefaultTiming();
    m.walkMs = Fast(m.walkMs);
    m.mode5PauseMs = Fast(m.mode5PauseMs);
    m.wlanPauseMs = Fast(m.wlanPauseMs);
    m.walkStartPauseMs = Fast(m.walkStartPauseMs);
    m.shortPauseMs = Fast(m.shortPauseMs);
    McSetTiming(m);

    SmTiming s = SmDefaultTiming();
    s.watchdogMs = Fast(s.watchdogMs);
    s.m2dTimerMs = Fast(s.m2dTimerMs);
    s.m2dPauseMs = Fast(s.m2dPauseMs);
    SmSetTiming(s);

    ApLockTiming l = ApLockDefaultTiming();
    l.windowMs = Fast(l.windowMs);
    l.lockMs = Fast(l.lockMs);
    ApLockSetTiming(l);
}
