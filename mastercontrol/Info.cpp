/*
 * Keeps the device's settings in memory and moves them to and from a text file of KEY=value lines.
 * Reading goes from stream to line to ApplyValue, which converts each value into the device record
 * or a member; writing builds the whole text again and replaces the file in one rename. m_textLock
 * guards the SSID, the key management text, the network key and the device PIN, which other
 * callers receive as copies. Methods ending in Locked, and BuildConfigText when WriteConfigFile
 * calls it, rely on the caller for that lock. Buffers that hold the network key or PIN are zeroed
 * before they are released or reused.
 */
#include "mastercontrol/Info.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <new>

#include "common/ByteBuffer.h"
#include "inc/WscError.h"
#include "mastercontrol/McElements.h"
#include "mastercontrol/McModes.h"
#include "platform/HostPaths.h"
#include "platform/NetIf.h"

// ---------------------------------------------------------------------------------------------
// CSecretCopy

CSecretCopy::CSecretCopy(const char* data, uint32 length)
    : m_data(new char[length + 1]), m_length(length) {
    // A null pointer is accepted with length 0. The extra byte allocated above holds the
    // terminator, so the copy can also be read as a C string.
    if (length) memcpy(m_data.get(), data, length);
    m_data[length] = '\0';
}

// Moving hands over the buffer itself, so no second copy of the secret comes into being; the
// source is left with a null pointer and length 0.
CSecretCopy::CSecretCopy(CSecretCopy&& other) noexcept
    : m_data(std::move(other.m_data)), m_length(other.m_length) {
    other.m_length = 0;
}

CSecretCopy& CSecretCopy::operator=(CSecretCopy&& other) noexcept {
    // Without this test a self-move would wipe the very secret it is meant to keep.
    if (this != &other) {
        // The old buffer has to be zeroed here, because assigning the unique_ptr would free it
        // with its contents intact.
        Wipe();
        m_data = std::move(other.m_data);
        m_length = other.m_length;
        other.m_length = 0;
    }
    return *this;
}

CSecretCopy::~CSecretCopy() {
    Wipe();
}

// Zeroes the text and its terminator, then frees the buffer. explicit_bzero is used because a
// plain memset just before a free may be optimised away. It can be called again or after a move,
// when m_data is null.
void CSecretCopy::Wipe() {
    if (m_data) explicit_bzero(m_data.get(), m_length + 1);
    m_data.reset();
    m_length = 0;
}

// ---------------------------------------------------------------------------------------------
// Configuration keys

namespace {

// Each value is also the index of its name in kKeyNames, so both lists must keep the same order.
enum ConfigKey {
    KEY_CONFIGURED_MODE,
    KEY_REGISTRAR_WIRELESS,
    KEY_USE_UPNP,
    KEY_UUID,
    KEY_VERSION,
    KEY_DEVICE_NAME,
    KEY_PRI_DEV_CATEGORY,
    KEY_PRI_DEV_OUI,
    KEY_PRI_DEV_SUB_CATEGORY,
    KEY_MAC_ADDRESS,
    KEY_MANUFACTURER,
    KEY_MODEL_NAME,
    KEY_MODEL_NUMBER,
    KEY_SERIAL_NUMBER,
    KEY_CONFIG_METHODS,
    KEY_AUTH_TYPE_FLAGS,
    KEY_ENCR_TYPE_FLAGS,
    KEY_CONN_TYPE_FLAGS,
    KEY_RF_BAND,
    KEY_OS_VER,
    KEY_FEATURE_ID,
    KEY_SSID,
    KEY_KEY_MGMT,
    KEY_USB_KEY,
    KEY_NW_KEY,
    KEY_COUNT
};

const char* const kKeyNames[] = {
    "CONFIGURED_MODE",
    "REGISTRAR_WIRELESS",
    "USE_UPNP",
    "UUID",
    "VERSION",
    "DEVICE_NAME",
    "PRI_DEV_CATEGORY",
    "PRI_DEV_OUI",
    "PRI_DEV_SUB_CATEGORY",
    "MAC_ADDRESS",
    "MANUFACTURER",
    "MODEL_NAME",
    "MODEL_NUMBER",
    "SERIAL_NUMBER",
    "CONFIG_METHODS",
    "AUTH_TYPE_FLAGS",
    "ENCR_TYPE_FLAGS",
    "CONN_TYPE_FLAGS",
    "RF_BAND",
    "OS_VER",
    "FEATURE_ID",
    "SSID",
    "KEY_MGMT",
    "USB_KEY",
    "NW_KEY",
};
// This catches a missing or extra name, but not two names in swapped order.
static_assert(sizeof(kKeyNames) / sizeof(kKeyNames[0]) == KEY_COUNT, "one name per key");

const char kInterfaceName[] = "wlan0";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
// The range from tab to carriage return includes the newline. No locale is consulted, and bytes
// above 0x7f are never white space, even where char is signed.
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The key named by exactly `text` (blanks around it ignored), or -1.
int FindKey(const char* text, size_t len) {
    while (len && IsBlank(*text)) ++text, --len;
    while (len && IsBlank(text[len - 1])) --len;
    // Length and bytes must both match, case included: "SSID2" or "ssid" does not select KEY_SSID.
    for (int k = 0; k < KEY_COUNT; ++k) {
        if (strlen(kKeyNames[k]) == len && memcmp(kKeyNames[k], text, len) == 0) return k;
    }
    return -1;
}

// Leading white space, an optional sign, digits up to the first other character; none: 0.
// Saturates as strtol does on the 32-bit target.
int32 ParseDecimal(const std::string& v) {
    size_t i = 0;
    while (i < v.size() && IsSpace(v[i])) ++i;
    bool negative = false;
    // At most one sign is taken: "-12ab" gives -12, while "--5" stops at the second sign and gives
    // 0.
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
    int64_t n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        n = n * 10 + (v[i] - '0');
        // Clamping after each digit keeps the next multiplication far inside 64 bits, however many
        // digits follow. The limit is one above INT32_MAX, so that the most negative value can
        // still be told apart.
        if (n > INT64_C(0x80000000)) n = INT64_C(0x80000000);
    }
    // With n at 2147483648, a minus sign gives INT32_MIN, while the same digits without it give
    // INT32_MAX.
    if (negative) return n >= INT64_C(0x80000000) ? INT32_MIN : static_cast<int32>(-n);
    return n > INT32_MAX ? INT32_MAX : static_cast<int32>(n);
}

// An optional "0x", then hexadecimal digits up to the first other character, unsigned;
// none: 0. Saturates as strtoul does on the 32-bit target.
uint32 ParseHex(const std::string& v) {
    size_t i = 0;
    while (i < v.size() && IsSpace(v[i])) ++i;
    // The prefix is optional, so "0x1F" and "1F" both give 31. A sign is not accepted: "-1" gives
    // 0.
    if (i + 1 < v.size() && v[i] == '0' && (v[i + 1] == 'x' || v[i + 1] == 'X')) i += 2;
    uint64_t n = 0;
    for (int d; i < v.size() && (d = HexDigit(v[i])) >= 0; ++i) {
        n = n * 16 + static_cast<uint64_t>(d);
        // Saturating at each step keeps n * 16 + 15 within 64 bits for a digit string of any
        // length.
        if (n > 0xffffffffu) n = 0xffffffffu;
    }
    return static_cast<uint32>(n);
}

// Bytes that would end or break a line of the configuration file.
bool HasControlByte(const char* text, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        // The unsigned conversion matters: where char is signed, a UTF-8 byte such as 0xC3 would
        // be negative and would count as a control byte.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// Tells a raw hexadecimal key from a passphrase by its exact length and digits; a "0x" prefix must
// already be gone.
bool IsHex64(const char* text, size_t len) {
    if (len != INFO_NW_KEY_LEN) return false;
    for (size_t i = 0; i < len; ++i)
        if (HexDigit(text[i]) < 0) return false;
    return true;
}

// A text field as the record lays it out: zero-filled after a shorter text, no terminator at
// full width; a longer text is cut.
template <size_t N>
void StoreText(char (&field)[N], const char* text, size_t len) {
    memset(field, 0, N);
    // With a field of 4 bytes, "ab" is stored as "ab" and two zeros, and "abcde" as "abcd" with no
    // terminator. Readers must therefore bound their search by the field's size.
    memcpy(field, text, len < N ? len : N);
}

// Returns a pointer into the record, not a copy. Callers must use length, because a field filled
// to its full width has no terminator.
template <size_t N>
const char* TextOf(const char (&field)[N], uint16& length) {
    length = static_cast<uint16>(strnlen(field, N));
    return field;
}

template <size_t N>
std::string TextCopy(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The attribute lets the compiler check the arguments against the format string.
void AppendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(std::string& out, const char* format, ...) {
    char line[256];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof(line), format, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text would need. Output that does not fit is cut to
    // the 255 characters actually in the buffer, and an encoding error adds nothing.
    if (n > 0) out.append(line, static_cast<size_t>(n) < sizeof(line) ? n : sizeof(line) - 1);
}

void AppendLine(std::string& out, const char* text) {
    out += text;
    out += '\n';
}

// Used for the record's text fields instead of AppendFormat, because they may lack a terminator
// and this way no line buffer limits them.
template <size_t N>
void AppendTextLine(std::string& out, const char* key, const char (&field)[N]) {
    out += key;
    out.append(field, strnlen(field, N));
    out += '\n';
}

// The caller learns whether anything changed (the information elements are rebuilt only then).
uint32 SetIfChanged(uint16& field, uint16 value) {
    if (field == value) return RES_UNCHANGED;
    field = value;
    return RES_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Info

Info::Info() {
    uint32 rc = OsLockCreate(&m_lock);
    if (rc != RES_SUCCESS) throw static_cast<int>(rc);
    mp_deviceInfo.reset(new (std::nothrow) DeviceRecord());
    if (!mp_deviceInfo) {
        // The destructor does not run when a constructor throws, so the lock just created must be
        // released by hand.
        OsLockDestroy(m_lock);
        throw static_cast<int>(RES_OUT_OF_MEMORY);
    }
    memset(m_publicKey, 0, sizeof(m_publicKey));
    memset(m_publicKeyHash, 0, sizeof(m_publicKeyHash));
    memset(m_nwKey, 0, sizeof(m_nwKey));
}

Info::~Info() {
    OsLockDestroy(m_lock);
    ClearNwKeyLocked();
    // The unique_ptr would free the PIN without clearing it. The extra byte is the terminator that
    // SetDevicePin allocates.
    if (m_devicePin) explicit_bzero(m_devicePin.get(), m_devicePinLength + 1);
}

// The default file is tried whenever the main one cannot be opened. WriteConfigFile writes only
// the main path, so saved settings take precedence at the next read. The "e" flag closes the
// descriptor across exec.
uint32 Info::ReadConfigFile() {
    FILE* fp = fopen(HostPaths().wscConfig.c_str(), "re");
    if (!fp) fp = fopen(HostPaths().wscConfigDefault.c_str(), "re");
    if (!fp) return RES_CONFIG_FILE_MISSING;
    uint32 result = ReadConfigStream(fp);
    fclose(fp);
    return result;
}

// Applies the settings line by line and stops at the first bad one; what earlier lines set stays
// in force. A setting the file does not mention keeps its previous value, except the network key.
uint32 Info::ReadConfigStream(FILE* fp) {
    {
        std::lock_guard<std::mutex> g(m_textLock);
        // Clearing first makes a file without an NW_KEY line mean that no key is set, rather than
        // keeping the key of an earlier read.
        ClearNwKeyLocked();
    }
    uint32 result = RES_SUCCESS;
    std::string line;
    int c;
    for (;;) {
        // Newlines count as white space here, so empty lines and indentation vanish and each
        // collected line begins with a visible character.
        while ((c = getc(fp)) != EOF && IsSpace(static_cast<char>(c))) {
        }
        if (c == EOF) break;
        // Take the line whole, however long: a tail must never be read as a line of its own.
        line.clear();
        // Characters past the limit are read and dropped up to the newline, which keeps the reader
        // in step with the lines.
        bool tooLong = false;
        for (; c != EOF && c != '\n'; c = getc(fp)) {
            if (line.size() < INFO_MAX_CONFIG_LINE)
                line += static_cast<char>(c);
            else
                tooLong = true;
        }
        // A CRLF line end is a line end, not part of the value.
        if (!tooLong && !line.empty() && line.back() == '\r') line.pop_back();
        // Only a comment may exceed the limit; a setting that does would be applied with a cut
        // value, so it fails the read. The line cannot be empty here, as tooLong is set only once
        // it is full.
        if (tooLong && line[0] != '#') {
            result = RES_CONFIG_PARSE_ERROR;
            break;
        }
        if (ParseConfigLine(line) == RES_CONFIG_PARSE_ERROR) {
            result = RES_CONFIG_PARSE_ERROR;
            break;
        }
    }
    // These three are not stored in the file; they start from zero after every read, including one
    // that ended in an error.
    mp_deviceInfo->assocState = 0;
    mp_deviceInfo->devicePasswordId = 0;
    mp_deviceInfo->configError = 0;
    return result;
}

// Unknown keys and comments are ignored and count as success, so a file with extra settings still
// loads.
uint32 Info::ParseConfigLine(const std::string& line) {
    size_t start = 0;
    while (start < line.size() && IsSpace(line[start])) ++start;
    if (start < line.size() && line[start] == '#') return RES_SUCCESS;
    // The key is the text before the first "=", matched exactly: a value that holds a key's
    // name must not decide which setting the line is.
    size_t eq = line.find('=', start);
    if (eq == std::string::npos) {
        int key = FindKey(line.data() + start, line.size() - start);
        if (key < 0) return RES_SUCCESS;
        // A known key without "=" is an error: "SSID" alone fails the read. MAC_ADDRESS is exempt
        // because its value is never used.
        if (key != KEY_MAC_ADDRESS) return RES_CONFIG_PARSE_ERROR;
        return ApplyValue(key, std::string());
    }
    int key = FindKey(line.data() + start, eq - start);
    if (key < 0) return RES_SUCCESS;
    // The value is everything after the first "=", blanks and further "=" signs included: "SSID=
    // a=b" sets " a=b".
    return ApplyValue(key, line.substr(eq + 1));
}

// Converts one value and stores it in the field its key names. Most malformed values fall back to
// a default or leave the field alone; only a control byte in the SSID or network key returns an
// error, which ends the whole read.
uint32 Info::ApplyValue(int key, const std::string& value) {
    DeviceRecord& rec = *mp_deviceInfo;
    switch (key) {
        case KEY_CONFIGURED_MODE: {
            // A value outside the five modes counts as the configured access point.
            int32 number = ParseDecimal(value);
            // The test for at least 1 comes before the cast, since a negative number would turn
            // into a large unsigned one.
            const McModeRow* row = number >= 1 ? McModeRowOf(static_cast<uint32>(number)) : nullptr;
            if (!row) row = &McModeRowOf(WscMode::ConfiguredAp);
            // Mode, configured state and access-point flag come from the same table row, so they
            // agree after a read.
            m_configuredMode = ModeValue(row->mode);
            rec.wscState = row->configured ? WPS_STATE_CONFIGURED : WPS_STATE_UNCONFIGURED;
            rec.isAp = row->accessPoint ? 1 : 0;
            break;
        }
        case KEY_REGISTRAR_WIRELESS:
            m_registrarWireless = ParseDecimal(value) != 0;
            break;
        case KEY_USE_UPNP:
            m_useUpnp = ParseDecimal(value) != 0;
            break;
        case KEY_UUID: {
            // Two characters (written "0x"), then two hexadecimal digits per byte; a shorter or
            // malformed value leaves the UUID as it was.
            if (value.size() < 2 + 2 * sizeof(rec.uuid)) break;
            // Decoding goes to a local array first, so a bad digit halfway leaves no mixture of
            // old and new bytes in the record.
            uint8 uuid[sizeof(rec.uuid)];
            bool ok = true;
            for (size_t i = 0; i < sizeof(uuid) && ok; ++i) {
                // Byte i comes from characters 2 + 2i and 3 + 2i: for "0xaf...", i = 0 reads 'a'
                // and 'f', giving 10 << 4 | 15 = 0xaf. The first two characters are skipped
                // without being checked, and characters after the last byte are ignored.
                int hi = HexDigit(value[2 + 2 * i]);
                int lo = HexDigit(value[3 + 2 * i]);
                ok = hi >= 0 && lo >= 0;
                if (ok) uuid[i] = static_cast<uint8>(hi << 4 | lo);
            }
            if (ok) memcpy(rec.uuid, uuid, sizeof(uuid));
            break;
        }
        case KEY_VERSION:
            rec.version = static_cast<uint8>(ParseHex(value));
            break;
        case KEY_DEVICE_NAME:
            StoreText(rec.deviceName, value.data(), value.size());
            break;
        case KEY_PRI_DEV_CATEGORY:
            rec.primaryDeviceCategory = static_cast<uint16>(ParseDecimal(value));
            break;
        case KEY_PRI_DEV_OUI:
            rec.primaryDeviceOui = ParseHex(value);
            break;
        case KEY_PRI_DEV_SUB_CATEGORY:
            rec.primaryDeviceSubCategory = static_cast<uint16>(ParseDecimal(value));
            break;
        case KEY_MAC_ADDRESS: {
            // The value is not read: the address is the interface's own.
            uint8 mac[6];
            // A failed query leaves the stored address as it was and does not fail the read; a
            // positive result is printed as an errno value.
            int rc = PlatformNetIf().GetHwAddr(kInterfaceName, mac);
            if (rc == NETIF_OK) {
                memcpy(rec.macAddress, mac, sizeof(mac));
            } else if (rc > 0) {
                fputs(strerror(rc), stderr);
            }
            break;
        }
        case KEY_MANUFACTURER:
            StoreText(rec.manufacturer, value.data(), value.size());
            break;
        case KEY_MODEL_NAME:
            StoreText(rec.modelName, value.data(), value.size());
            break;
        case KEY_MODEL_NUMBER:
            StoreText(rec.modelNumber, value.data(), value.size());
            break;
        case KEY_SERIAL_NUMBER:
            StoreText(rec.serialNumber, value.data(), value.size());
            break;
        case KEY_CONFIG_METHODS:
            // The cast keeps the low 16 bits, so 0x10084 would be stored as 0x0084.
            rec.configMethods = static_cast<uint16>(ParseHex(value));
            break;
        case KEY_AUTH_TYPE_FLAGS:
            rec.authTypeFlags = static_cast<uint16>(ParseHex(value));
            break;
        case KEY_ENCR_TYPE_FLAGS:
            rec.encrTypeFlags = static_cast<uint16>(ParseHex(value));
            break;
        case KEY_CONN_TYPE_FLAGS:
            rec.connTypeFlags = static_cast<uint8>(ParseHex(value));
            break;
        case KEY_RF_BAND:
            rec.rfBands = static_cast<uint8>(ParseDecimal(value));
            break;
        case KEY_OS_VER:
            rec.osVersion = ParseHex(value);
            break;
        case KEY_FEATURE_ID:
            rec.featureId = ParseHex(value);
            break;
        case KEY_SSID: {
            // The check precedes the store, so a rejected value leaves the current SSID untouched.
            if (HasControlByte(value.data(), value.size())) return RES_CONFIG_PARSE_ERROR;
            std::lock_guard<std::mutex> g(m_textLock);
            StoreText(rec.ssid, value.data(), value.size());
            break;
        }
        case KEY_KEY_MGMT: {
            std::lock_guard<std::mutex> g(m_textLock);
            StoreText(rec.keyMgmt, value.data(), value.size());
            break;
        }
        case KEY_USB_KEY:
            m_usbKey = ParseDecimal(value) != 0;
            break;
        case KEY_NW_KEY: {
            const char* key = value.data();
            size_t len = value.size();
            // "0x" marks a 64-digit hexadecimal key; a passphrase may begin with it too.
            if (len == 2 + INFO_NW_KEY_LEN && key[0] == '0' && (key[1] == 'x' || key[1] == 'X') &&
                IsHex64(key + 2, len - 2)) {
                // Only the digits are stored: a 66-character value becomes a 64-character key. A
                // value such as "0xabc" fails the length test and stays whole as a passphrase.
                key += 2;
                len -= 2;
            }
            if (HasControlByte(key, len)) return RES_CONFIG_PARSE_ERROR;
            // An over-long key is skipped without an error and the key state stays as it was. An
            // empty value passes, and marks a key of length 0 as set.
            if (len > INFO_NW_KEY_LEN) break;
            std::lock_guard<std::mutex> g(m_textLock);
            StoreNwKeyLocked(key, static_cast<uint32>(len));
            break;
        }
        default:
            break;
    }
    return RES_SUCCESS;
}

// The caller holds m_textLock and has checked that length fits m_nwKey. The source must not lie
// inside m_nwKey, since the buffer is wiped before the copy.
void Info::StoreNwKeyLocked(const char* key, uint32 length) {
    // Wiping the whole buffer first leaves no tail of a longer previous key behind a shorter one.
    explicit_bzero(m_nwKey, sizeof(m_nwKey));
    if (length) memcpy(m_nwKey, key, length);
    m_nwKeyLength = length;
    m_nwKeySet = 1;
}

// The caller holds m_textLock, except in the destructor, where no other thread may still be using
// the object.
void Info::ClearNwKeyLocked() {
    explicit_bzero(m_nwKey, sizeof(m_nwKey));
    m_nwKeyLength = 0;
    m_nwKeySet = 0;
}

// Takes no lock itself: WriteConfigFile already holds m_textLock, and a std::mutex must not be
// locked twice by one thread. Each value is written in the base ApplyValue reads it in; flags
// printed as decimal 84 would come back as 0x84. The result contains the network key, so the
// caller must wipe it.
std::string Info::BuildConfigText() const {
    const DeviceRecord& rec = *mp_deviceInfo;
    std::string out;
    out.reserve(2048);
    AppendLine(out, "# Simple Config Configuration File");
    AppendLine(out, "# Lines that start with # are treated as comments");
    AppendLine(out, "# Each line should not exceed 80 characters");
    AppendLine(out, "# Format: TYPE=value");
    AppendLine(out, "#");
    AppendLine(out, "# Configured Mode: 1=Unconfigured AP, 2=Client, 3=Registrar,");
    AppendLine(out, "# 4=AP with Proxy, 5 = AP with Proxy and Registrar");
    AppendFormat(out, "CONFIGURED_MODE=%u\n", m_configuredMode);
    AppendLine(out, "# Is the standalone Registrar (mode 3) wireless-enabled");
    AppendLine(out, "# Yes: 1, No:0");
    AppendFormat(out, "REGISTRAR_WIRELESS=%u\n", m_registrarWireless ? 1u : 0u);
    AppendLine(out, "# Should UPnP be used (for modes 1 and 3)");
    AppendLine(out, "# Yes: 1, No:0");
    AppendFormat(out, "USE_UPNP=%u\n", m_useUpnp ? 1u : 0u);
    // ApplyValue skips exactly two characters before the digits, so this prefix cannot be left
    // out.
    out += "UUID=0x";
    for (uint8 b : rec.uuid) AppendFormat(out, "%02x", b);
    out += '\n';
    AppendFormat(out, "VERSION=0x%x\n", rec.version);
    AppendTextLine(out, "DEVICE_NAME=", rec.deviceName);
    AppendLine(out, "# Primary Device Categories: Please refer to the SC spec for");
    AppendLine(out, "# values for the following types");
    AppendFormat(out, "PRI_DEV_CATEGORY=%u\n", rec.primaryDeviceCategory);
    AppendFormat(out, "PRI_DEV_OUI=0x%x\n", rec.primaryDeviceOui);
    AppendFormat(out, "PRI_DEV_SUB_CATEGORY=%u\n", rec.primaryDeviceSubCategory);
    AppendLine(out, "# MAC Address of the local device, 6 byte value");
    // Written for whoever reads the file; on the next read the address is taken from the interface
    // again.
    AppendFormat(out, "MAC_ADDRESS=0x%02x%02x%02x%02x%02x%02x\n", rec.macAddress[0],
                 rec.macAddress[1], rec.macAddress[2], rec.macAddress[3], rec.macAddress[4],
                 rec.macAddress[5]);
    AppendTextLine(out, "MANUFACTURER=", rec.manufacturer);
    AppendTextLine(out, "MODEL_NAME=", rec.modelName);
    AppendTextLine(out, "MODEL_NUMBER=", rec.modelNumber);
    AppendTextLine(out, "SERIAL_NUMBER=", rec.serialNumber);
    AppendLine(out, "# Config Methods: bitwise OR of values ");
    AppendFormat(out, "CONFIG_METHODS=0x%x\n", rec.configMethods);
    AppendLine(out, "# Auth type flags: bitwise OR of values ");
    AppendFormat(out, "AUTH_TYPE_FLAGS=0x%x\n", rec.authTypeFlags);
    AppendLine(out, "# Encr type flags: bitwise OR of values ");
    AppendFormat(out, "ENCR_TYPE_FLAGS=0x%x\n", rec.encrTypeFlags);
    AppendFormat(out, "CONN_TYPE_FLAGS=0x%x\n", rec.connTypeFlags);
    AppendFormat(out, "RF_BAND=%u\n", rec.rfBands);
    AppendFormat(out, "OS_VER=0x%x\n", rec.osVersion);
    AppendFormat(out, "FEATURE_ID=0x%x\n", rec.featureId);
    AppendLine(out, "# SSID:");
    AppendLine(out, "# For unconfigured client: What it should connect to when");
    AppendLine(out, "# starting EAP-WSC");
    AppendLine(out, "# Example: SSID=WscSecureAP");
    AppendLine(out, "# For unconfigured AP: Initial broadcast SSID");
    AppendLine(out, "# Example: SSID=WscNewAP");
    AppendLine(out, "# For Registrar: SSID that the supplicant must connect to when");
    AppendLine(out, "# starting EAP-WSC");
    AppendLine(out, "# Example: SSID=WscNewAP");
    AppendLine(out, "# For AP with Registrar: Broadcast SSID");
    AppendLine(out, "# Example: SSID=WscSecureAP");
    AppendTextLine(out, "SSID=", rec.ssid);
    AppendLine(out, "# Key Mgmt for Supplicant (Client, Registrar):");
    AppendLine(out, "# Unconfigured, doing WSC: WPA-EAP IEEE8021X");
    AppendLine(out, "# Configured after WSC (will be done by the s/w): WPA-PSK");
    AppendLine(out, "# Key Mgmt for Hostapd (AP, AP with Registrar):");
    AppendLine(out, "# Unconfigured, doing WSC: WPA-EAP");
    AppendLine(out, "# Configured after WSC (will be done by the s/w): WPA-PSK");
    AppendLine(out, "# Configured, plus Registrar: WPA-EAP WPA-PSK");
    AppendTextLine(out, "KEY_MGMT=", rec.keyMgmt);
    AppendLine(out, "# Are we using a USB key to transfer PIN/Credential?");
    AppendLine(out, "# Yes: 1, No:0");
    AppendFormat(out, "USB_KEY=%u\n", m_usbKey ? 1u : 0u);
    AppendLine(out, "# Is the Network Key set?");
    AppendLine(out, "# Yes: 0xValue or passphrase, No: comment out line");
    AppendLine(out, "# NW_KEY=0x7C3A9E51D0B8426F1E9D3C5A7B08F264A5C19E3D7F2B6084C3E1A95D0F7B2846");
    AppendLine(out, "# NW_KEY=passphrase");
    // An unset key produces no line at all, because even "NW_KEY=" would be read back as a key
    // that is set.
    if (m_nwKeySet) {
        out += "NW_KEY=";
        // Only a hexadecimal key gets the "0x" that the reader strips again.
        if (IsHex64(m_nwKey, m_nwKeyLength)) out += "0x";
        // The stored length is passed because m_nwKey is not treated as a terminated string.
        out.append(m_nwKey, m_nwKeyLength);
        out += '\n';
    }
    return out;
}

// Must not run while WriteConfigFile is working: it would delete the live temporary, and the
// rename would then fail. A directory that cannot be opened is silently left alone.
void Info::RemoveStaleTempFiles() {
    // WriteConfigFile's temporaries are the file's name, a dot and six characters of
    // mkostemp; one left by a kill before its rename holds a key and is never used again.
    const std::string& path = HostPaths().wscConfig;
    const size_t slash = path.rfind('/');
    // For "/etc/wsc.conf" the slash is at 4, giving "/etc" and "wsc.conf". A slash at 0 must give
    // "/" rather than an empty name, and a path without a slash means the current directory.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // The 7 is the dot plus six characters: beside "wsc.conf", the 15-character
        // "wsc.conf.a1B2c3" qualifies and "wsc.conf" itself does not.
        if (name.size() != base.size() + 7 || name.compare(0, base.size(), base) != 0 ||
            name[base.size()] != '.')
            continue;
        // The suffix must consist of letters and digits only, so "wsc.conf.old-12" is kept.
        bool temp = true;
        for (size_t i = base.size() + 1; i < name.size(); i++)
            temp = temp && isalnum(static_cast<unsigned char>(name[i]));
        // Deleting relative to the open directory avoids joining the path again. A failure is
        // ignored, and the file is simply met again at the next call.
        if (temp) unlinkat(dirfd(d), name.c_str(), 0);
    }
    closedir(d);
}

// Saves all settings, or leaves the existing file as it was when a step before the rename fails.
// Any file failure is reported as RES_CONFIG_FILE_MISSING.
uint32 Info::WriteConfigFile() {
    std::string text;
    {
        // The lock covers only the check and the building of the text, so slow disk writes do not
        // hold up the getters.
        std::lock_guard<std::mutex> g(m_textLock);
        const DeviceRecord& rec = *mp_deviceInfo;
        // An SSID holding a newline, such as "a\nUSB_KEY=1", would be read back as two settings,
        // so nothing is written at all.
        if (HasControlByte(rec.ssid, strnlen(rec.ssid, sizeof(rec.ssid))) ||
            (m_nwKeySet && HasControlByte(m_nwKey, m_nwKeyLength)))
            return RES_INVALID_PARAM;
        text = BuildConfigText();
    }
    // Write beside the file and rename over it, so a crash never leaves half a file; the file
    // holds the network key, so only its owner may read it.
    const std::string& path = HostPaths().wscConfig;
    std::string tmp = path + ".XXXXXX";
    uint32 result = RES_CONFIG_FILE_MISSING;
    // mkostemp replaces the X characters in tmp itself, so tmp afterwards names the file to rename
    // or remove.
    int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd >= 0) {
        bool ok = fchmod(fd, 0600) == 0;
        for (size_t done = 0; ok && done < text.size();) {
            ssize_t n = write(fd, text.data() + done, text.size() - done);
            // An interrupted write is repeated. A short write advances done and the loop sends the
            // rest, while a result of 0 counts as failure, so the loop cannot spin.
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += static_cast<size_t>(n);
        }
        // The data must reach the disk before the rename; otherwise a power loss could leave the
        // final name on an empty or partial file.
        ok = ok && fsync(fd) == 0;
        // close comes first in the expression so that the descriptor is released even when an
        // earlier step failed.
        ok = close(fd) == 0 && ok;
        ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
        if (ok)
            result = RES_SUCCESS;
        else
            unlink(tmp.c_str());
    }
    // The text may include the network key, and the string's destructor would free it without
    // clearing.
    explicit_bzero(&text[0], text.size());
    return result;
}

const char* Info::GetDeviceName(uint16& length) const {
    return TextOf(mp_deviceInfo->deviceName, length);
}
const char* Info::GetManufacturer(uint16& length) const {
    return TextOf(mp_deviceInfo->manufacturer, length);
}
const char* Info::GetModelName(uint16& length) const {
    return TextOf(mp_deviceInfo->modelName, length);
}
const char* Info::GetModelNumber(uint16& length) const {
    return TextOf(mp_deviceInfo->modelNumber, length);
}
const char* Info::GetSerialNumber(uint16& length) const {
    return TextOf(mp_deviceInfo->serialNumber, length);
}

// Returns a copy made under the lock, because a pointer into the record could change under the
// caller while SetSsid runs.
std::string Info::GetSsid() const {
    std::lock_guard<std::mutex> g(m_textLock);
    return TextCopy(mp_deviceInfo->ssid);
}

std::string Info::GetKeyMgmt() const {
    std::lock_guard<std::mutex> g(m_textLock);
    return TextCopy(mp_deviceInfo->keyMgmt);
}

CSecretCopy Info::GetNwKey() const {
    std::lock_guard<std::mutex> g(m_textLock);
    // A key of length 0 that is marked as set takes the other path; use IsNwKeySet to learn
    // whether a key exists.
    if (!m_nwKeySet) return CSecretCopy();
    return CSecretCopy(m_nwKey, m_nwKeyLength);
}

CSecretCopy Info::GetDevicePin() const {
    std::lock_guard<std::mutex> g(m_textLock);
    if (!m_devicePin) return CSecretCopy();
    return CSecretCopy(m_devicePin.get(), m_devicePinLength);
}

uint8 Info::IsNwKeySet() const {
    std::lock_guard<std::mutex> g(m_textLock);
    return m_nwKeySet;
}

// Changes the mode number alone; unlike the CONFIGURED_MODE line, it does not update wscState or
// isAp, and it does not check the range.
uint32 Info::SetConfiguredMode(uint32 mode) {
    m_configuredMode = mode;
    return RES_SUCCESS;
}

// The text must be non-null and terminated. One longer than the field is cut without an error,
// whereas a control byte is refused and keeps the old SSID.
uint32 Info::SetSsid(const char* ssid) {
    size_t len = strlen(ssid);
    if (HasControlByte(ssid, len)) return RES_INVALID_PARAM;
    std::lock_guard<std::mutex> g(m_textLock);
    StoreText(mp_deviceInfo->ssid, ssid, len);
    return RES_SUCCESS;
}

uint32 Info::SetKeyMgmt(const char* keyMgmt) {
    size_t len = strlen(keyMgmt);
    if (HasControlByte(keyMgmt, len)) return RES_INVALID_PARAM;
    std::lock_guard<std::mutex> g(m_textLock);
    StoreText(mp_deviceInfo->keyMgmt, keyMgmt, len);
    return RES_SUCCESS;
}

// Stores the pointer without calling EVP_PKEY_up_ref, and the destructor does not free it, so the
// key must stay alive as long as it is used through this object.
uint32 Info::SetDhKey(EVP_PKEY* key) {
    m_dhKey = key;
    return RES_SUCCESS;
}

uint32 Info::SetPublicKey(const CByteBuffer& value) {
    // The copy below reads a fixed number of bytes, so any other length is refused and the
    // previous key stays.
    if (value.GetLength() != INFO_PUBLIC_KEY_LEN) return RES_SYSTEM_ERROR;
    memcpy(m_publicKey, value.GetBuf(), INFO_PUBLIC_KEY_LEN);
    return RES_SUCCESS;
}

uint32 Info::SetPublicKeyHash(const CByteBuffer& value) {
    if (value.GetLength() != INFO_PUBLIC_KEY_HASH_LEN) return RES_SYSTEM_ERROR;
    memcpy(m_publicKeyHash, value.GetBuf(), INFO_PUBLIC_KEY_HASH_LEN);
    return RES_SUCCESS;
}

void Info::ClearNwKey() {
    std::lock_guard<std::mutex> g(m_textLock);
    ClearNwKeyLocked();
}

// Takes the key as it is to be stored. Unlike the file reader it strips no "0x", so a prefixed
// 64-digit key is too long here.
uint32 Info::SetNwKey(const char* key, uint32 length) {
    std::lock_guard<std::mutex> g(m_textLock);
    if (length < 1 || length > INFO_NW_KEY_LEN || !key) {
        // A missing, empty or over-long key also removes the current one, while a control byte,
        // tested next, leaves it in place.
        ClearNwKeyLocked();
        return RES_SYSTEM_ERROR;
    }
    if (HasControlByte(key, length)) return RES_INVALID_PARAM;
    StoreNwKeyLocked(key, length);
    return RES_SUCCESS;
}

uint32 Info::SetDevicePin(const char* pin, int length) {
    if (length <= 0 || !pin) return RES_SYSTEM_ERROR;
    // length is only an upper bound: with length 8 and a NUL after "1234", four characters are
    // stored.
    size_t len = strnlen(pin, static_cast<size_t>(length));
    // The allocation comes before the lock and before the old PIN is touched, so if it throws, the
    // current PIN is still intact.
    std::unique_ptr<char[]> copy(new char[len + 1]);
    memcpy(copy.get(), pin, len);
    copy[len] = '\0';
    std::lock_guard<std::mutex> g(m_textLock);
    // The old length is needed for this wipe, so it must run before m_devicePinLength is replaced.
    if (m_devicePin) explicit_bzero(m_devicePin.get(), m_devicePinLength + 1);
    m_devicePin = std::move(copy);
    m_devicePinLength = static_cast<uint32>(len);
    return RES_SUCCESS;
}

// Returns RES_UNCHANGED when the value is already stored; that is not a failure, though it differs
// from RES_SUCCESS. The two flag setters below behave the same, and none of them takes m_textLock.
uint32 Info::SetDevicePwdId(uint16 id) {
    return SetIfChanged(mp_deviceInfo->devicePasswordId, id);
}

uint32 Info::SetAuthTypeFlags(uint16 flags) {
    return SetIfChanged(mp_deviceInfo->authTypeFlags, flags);
}

uint32 Info::SetEncrTypeFlags(uint16 flags) {
    return SetIfChanged(mp_deviceInfo->encrTypeFlags, flags);
}
