#pragma once
// The firmware around the daemon: the supplicant (its configuration and its two tools), the
// access-point daemon's configuration with the settings summary and the datagrams that
// announce new settings, the restart of the access-point daemon and the start-up marker.
// Only the application callback thread calls these, one at a time.
#include <atomic>
#include <string>
#include <vector>

#include "inc/WscTypes.h"

// Authentication and encryption type flags (the WSC attribute values).
enum : uint16 {
    AUTH_FLAG_OPEN = 0x0001,
    AUTH_FLAG_WPA_PSK = 0x0002,
    AUTH_FLAG_WPA2_PSK = 0x0020,
    ENCR_FLAG_TKIP = 0x0004,
    ENCR_FLAG_AES = 0x0008,
};

// The key field of the application messages; a key of this length is hexadecimal.
constexpr uint32 kHostKeyMax = 64;

// The supplicant has been started in this run.
extern std::atomic<bool> g_supplicantRunning;
// The lines of the access-point daemon's configuration while ApplyApSettings edits them.
extern std::vector<std::string> g_confLines;

// "./wpa_cli -ieth1 COMMAND" with its output discarded, then a pause. Always RES_SUCCESS.
uint32 RunWpaCli(const char* command);
// The supplicant configuration's text; false when a value cannot be written safely (a key
// management text other than names, a 64-character key that is not hexadecimal).
bool SupplicantConfigText(const char* ssid, const char* keyMgmt, const char* key, uint32 keyLen,
                          const char* identity, bool useEap, std::string* out);
// Writes the supplicant configuration: RES_SUCCESS, or RES_SUPPLICANT_CONFIG_ERROR when it was not
// written (it cannot be created, or a value cannot be written safely). `key` holds keyLen
// characters.
uint32 WriteSupplicantConfig(const char* ssid, const char* keyMgmt, const char* key, uint32 keyLen,
                             const char* identity, bool useEap);
// Writes the configuration and starts the supplicant once per run: RES_SUCCESS (also when it
// already runs), RES_SUPPLICANT_START_ERROR when the configuration was not written,
// RES_SYSTEM_ERROR when it did not start.
uint32 StartSupplicant(const char* ssid, const char* keyMgmt, const char* key, uint32 keyLen,
                       const char* identity, bool useEap);

// Index of the first line of g_confLines that begins with `key`, or -1.
int ConfLineFind(const char* key);
// Appends the line key + value; returns 1.
int ConfLineSet(const char* key, const char* value);

// Edits the access-point daemon's configuration for new settings, writes the settings
// summary and announces the change on the settings port. A null ssid, keyMgmt or key is
// absent; authFlags and encrFlags are the configured types, used when keyMgmt is given.
// RES_SUCCESS; RES_INVALID_PARAM when a value would break a line of the files (nothing is changed
// then). Ends the process when the configuration cannot be read or written (status 1) or no socket
// can be had for the SSID datagram (status 255).
uint32 ApplyApSettings(const char* ssid, const char* keyMgmt, const char* key, uint32 keyLen,
                       uint16 authFlags, uint16 encrFlags);

// Restarts the access-point daemon: `forced` kills it with signal 9 after 2 s (new settings),
// otherwise with the default signal after 1 s; it is started again 1 s later. true when the
// new instance was started.
bool RestartApDaemon(bool forced);

// Writes "1\n" to the start-up marker; true when it was written.
bool WriteStartUpMarker();
