// The names both UPnP sides speak: the WFADevice and WFAWLANConfig type URNs and the product
// token of every Server and User-Agent header, written once so the two sides cannot drift.
#pragma once

// Macros, because the texts are joined into literal headers and format strings.
#define WFA_DEVICE_TYPE_PREFIX "urn:schemas-wifialliance-org:device:WFADevice:"
#define WFA_SERVICE_TYPE_PREFIX "urn:schemas-wifialliance-org:service:WFAWLANConfig:"
#define WFA_PRODUCT "Trevo Loomweaver/1.0.2126"
// The device's Server header follows its system name with commas; the control point's
// User-Agent has none. Peers have seen both forms as they stand.
#define WFA_DEVICE_SERVER_AFTER_SYSTEM ", UPnP/1.0, " WFA_PRODUCT
#define WFA_DEVICE_SERVER "POSIX" WFA_DEVICE_SERVER_AFTER_SYSTEM
#define WFA_CONTROL_POINT_PRODUCT "POSIX UPnP/1.0 " WFA_PRODUCT

// The types without their version (a peer may speak a later one), and the version spoken here.
inline constexpr char kWfaDeviceTypePrefix[] = WFA_DEVICE_TYPE_PREFIX;
inline constexpr char kWfaServiceTypePrefix[] = WFA_SERVICE_TYPE_PREFIX;
inline constexpr char kWfaDeviceType[] = WFA_DEVICE_TYPE_PREFIX "1";
inline constexpr char kWfaServiceType[] = WFA_SERVICE_TYPE_PREFIX "1";
