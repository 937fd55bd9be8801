#pragma once
// Every duration of the daemon, named once with its default, in milliseconds. The shipped
// daemon keeps the defaults. The end-to-end daemon divides each of them by
// kShortDurationDivisor: it links app/ShortDurations.cpp, which overrides DurationDivisor().
// Unit tests set the few they need through the one test hook, CTestDurations
// (common/TestDurations.h). Nothing else changes a duration.
#include "inc/WscTypes.h"

enum class Duration : uint32 {
    // The application and its host integration.
    AppInitPause,              // each of the two pauses while the threads start
    AppModePause,              // after the banner of mode 1
    AppStopPause,              // before the stack stops once the UI thread has ended
    AppCallbackCheck,          // how often the callback thread checks the lock and walk time
    WpaCliPause,               // after each command of the supplicant's control tool
    SupplicantConfigPause,     // after the supplicant configuration is written
    SupplicantStartPause,      // for the supplicant to come up
    SettingsNoticePause,       // after the SSID datagram
    ApDaemonRestartDelay,      // before the access-point daemon is killed for new settings
    ApDaemonSoftRestartDelay,  // the same for the plain restart
    ApDaemonRestartGap,        // between the kill and the new start

    // The master control.
    WalkTime,        // walk time of a session (the application's and the MC's)
    Mode5Pause,      // mode-5 set-up: pause before the first information elements
    WlanPause,       // session type 1 with the WLAN relay: pause before the elements
    WalkStartPause,  // after a walk timer was started
    McShortPause,    // after the supplicant messages

    // The state machines.
    SessionWatchdog,  // silence that aborts a session in progress
    M2dWait,          // how long an enrollee waits for an M2 after an M2D
    M2dPause,         // pause of the enrollee's thread after acknowledging an M2D

    // The AP setup lock, on its clock.
    ApLockWindow,  // the failure window, counted from its first failure
    ApLockHold,    // how long a temporary lock holds

    // The transports.
    RelayReceiveRetry,  // a local relay's pause after a failed receive
    IpRetry,            // between connection attempts of the IP transport
    IpStartSettle,      // the IP transport's StartMonitor pause once its thread runs
    UfdRound,           // the USB drive monitor's round
    UfdWriteSettle,     // after a write to the drive, before the unmount

    // The UPnP kit.
    HttpServerIdle,      // an idle server connection is closed after this
    HttpServerRequest,   // a request that has started must be complete by then
    HttpClientIdle,      // an idle client connection is closed after this
    HttpClientResponse,  // a request's answer must have come by then
    HttpClientBackoff,   // one step of the client's reconnection back-off
    SocketConnect,       // a connection attempt gives up after this

    // The UPnP device.
    UpnpDeviceSecond,       // one second of the SSDP series and of an M-SEARCH's MX
    SsdpFirstNoticeSpread,  // spread of the first series and of address-change notices
    SsdpNoticeSpread,       // spread of the notices of one burst
    SsdpSecondBurst,        // the second burst of a series follows the first by this
    HeldRequestDeadline,    // a held request's answer comes within a registration step or not

    // The UPnP control point.
    UpnpCpSecond,       // one of the seconds that devices announce (max-age, TIMEOUT)
    CpRediscover,       // before a device announced at a new location is discovered again
    CpLocationHoldOff,  // a new location within this of the last accepted notice is ignored
    CpMinRenewal,       // floor of the renewal delay, for a TIMEOUT of 1 s or less

    Count
};

constexpr uint32 kDurationCount = static_cast<uint32>(Duration::Count);

// The shipped values, in the order of Duration (checked below).
struct DurationRow {
    Duration id;
    uint32 defaultMs;
};
inline constexpr DurationRow kDurationTable[] = {
    {Duration::AppInitPause, 1000},
    {Duration::AppModePause, 1000},
    {Duration::AppStopPause, 3000},
    {Duration::AppCallbackCheck, 10000},
    {Duration::WpaCliPause, 1000},
    {Duration::SupplicantConfigPause, 1000},
    {Duration::SupplicantStartPause, 3000},
    {Duration::SettingsNoticePause, 2000},
    {Duration::ApDaemonRestartDelay, 2000},
    {Duration::ApDaemonSoftRestartDelay, 1000},
    {Duration::ApDaemonRestartGap, 1000},
    {Duration::WalkTime, 120000},
    {Duration::Mode5Pause, 20000},
    {Duration::WlanPause, 25000},
    {Duration::WalkStartPause, 1000},
    {Duration::McShortPause, 1000},
    {Duration::SessionWatchdog, 10000},
    {Duration::M2dWait, 10000},
    {Duration::M2dPause, 1000},
    {Duration::ApLockWindow, 300000},
    {Duration::ApLockHold, 300000},
    {Duration::RelayReceiveRetry, 1000},
    {Duration::IpRetry, 2000},
    {Duration::IpStartSettle, 1000},
    {Duration::UfdRound, 2000},
    {Duration::UfdWriteSettle, 1000},
    {Duration::HttpServerIdle, 3000},
    {Duration::HttpServerRequest, 10000},
    {Duration::HttpClientIdle, 3000},
    {Duration::HttpClientResponse, 30000},
    {Duration::HttpClientBackoff, 1000},
    {Duration::SocketConnect, 30000},
    {Duration::UpnpDeviceSecond, 1000},
    {Duration::SsdpFirstNoticeSpread, 500},
    {Duration::SsdpNoticeSpread, 1000},
    {Duration::SsdpSecondBurst, 7000},
    {Duration::HeldRequestDeadline, 5000},
    {Duration::UpnpCpSecond, 1000},
    {Duration::CpRediscover, 7000},
    {Duration::CpLocationHoldOff, 10000},
    {Duration::CpMinRenewal, 5000},
};
static_assert(sizeof(kDurationTable) / sizeof(kDurationTable[0]) == kDurationCount,
              "every duration has one row");

constexpr bool DurationTableInOrder() {
    for (uint32 i = 0; i < kDurationCount; ++i)
        if (kDurationTable[i].id != static_cast<Duration>(i)) return false;
    return true;
}
static_assert(DurationTableInOrder(), "the rows follow the order of Duration");

constexpr uint32 DurationDefaultMs(Duration d) {
    return kDurationTable[static_cast<uint32>(d)].defaultMs;
}

// The end-to-end daemon's divisor.
constexpr uint32 kShortDurationDivisor = 20;

// 1 in the shipped daemon and the tests; kShortDurationDivisor in the end-to-end daemon.
uint32 DurationDivisor();

// A default shortened by `divisor`: a duration that is not zero stays at least 1 ms.
constexpr uint32 ShortenedMs(uint32 ms, uint32 divisor) {
    return ms == 0 || divisor <= 1 ? ms : (ms / divisor == 0 ? 1 : ms / divisor);
}

// The duration in force: the test hook's value if a test set one, else the default over
// DurationDivisor(). Safe from any thread.
uint32 DurationMs(Duration d);
// The same as the signed count that the UPnP kit's timers take.
inline int32 DurationTimerMs(Duration d) {
    return static_cast<int32>(DurationMs(d));
}
