#pragma once
// Every duration of the application and its host integration, in one place. The daemon keeps
// the defaults; the end-to-end build shortens them all at start (TimeScale.h).
#include "inc/WscTypes.h"

struct AppTiming {
    uint32 initPauseMs;       // each of the two pauses while the threads start
    uint32 modePauseMs;       // after the banner of mode 1
    uint32 stopPauseMs;       // before the stack stops once the UI thread has ended
    uint32 cbQueueTimeoutMs;  // the callback thread's wait: how often the lock and walk time are
                              // checked
    uint32 wpaCliPauseMs;     // after each command of the supplicant's control tool
    uint32 supplicantConfigPauseMs;  // after the supplicant configuration is written
    uint32 supplicantStartPauseMs;   // for the supplicant to come up
    uint32 settingsNoticePauseMs;    // after the SSID datagram
    uint32 restartDelayMs;           // before the access-point daemon is killed for new settings
    uint32 restartSoftDelayMs;       // the same for the plain restart
    uint32 restartGapMs;             // between the kill and the new start
};

AppTiming AppDefaultTiming();  // 1 s, 1 s, 3 s, 10 s, 1 s, 1 s, 3 s, 2 s, 2 s, 1 s, 1 s
AppTiming AppGetTiming();
// Set before the application's threads start.
void AppSetTiming(const AppTiming& timing);
