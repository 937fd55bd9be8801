// How much a remote device can make the control point hold, and the subscription time it asks
// for. What it waits for is in the durations (common/Durations.h), read whenever a timer is
// set.
#pragma once

#include <cstdint>

// Subscription time asked for ("Second-180").
const int32_t kWfaCpSubscribeSeconds = 180;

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
