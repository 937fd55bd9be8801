// What the control point waits for and how much a remote device can make it hold. The
// durations sit in one record so that tests can shorten them; the daemon keeps the defaults.
#pragma once

#include <atomic>
#include <cstdint>

struct WfaCpDurations {
    // Milliseconds in one of the seconds that devices announce (max-age, TIMEOUT).
    std::atomic<int32_t> msPerSecond{1000};
    // Delay before a device announced at a new location is discovered again.
    std::atomic<int32_t> rediscoverMs{7000};
    // A new location announced within this time of the last accepted notice is ignored.
    std::atomic<int32_t> locationHoldOffMs{10000};
    // Subscription time asked for ("Second-180").
    std::atomic<int32_t> subscribeSeconds{180};
    // Floor of the renewal delay, for a TIMEOUT of 1 s or less.
    std::atomic<int32_t> minRenewalMs{5000};
};

// Read on the loop's thread whenever a timer is set; tests may change it at any time.
extern WfaCpDurations g_wfaCpDurations;

// Entries of the UDN table (devices of every tree plus descriptions in flight).
const int32_t kWfaCpMaxTrackedDevices = 32;
// Devices in one description tree, and how deep embedded devices may nest.
const int32_t kWfaCpMaxDevicesPerTree = 8;
const int32_t kWfaCpMaxDeviceDepth = 4;
// Services in one tree (each one costs an SCPD fetch and a subscription).
const int32_t kWfaCpMaxServicesPerTree = 16;
// What one SCPD may list.
const int32_t kWfaCpMaxActions = 64;
const int32_t kWfaCpMaxStateVariables = 64;
const int32_t kWfaCpMaxAllowedValues = 32;
// Longest UDN, subscription identifier and URL kept.
const int32_t kWfaCpMaxUdnLength = 128;
const int32_t kWfaCpMaxSidLength = 256;
const int32_t kWfaCpMaxUrlLength = 512;
// Longest text kept of any other description element.
const int32_t kWfaCpMaxTextLength = 512;
