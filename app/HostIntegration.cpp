#include "app/HostIntegration.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/AppOutput.h"
#include "common/Durations.h"
#include "common/OsLayer.h"
#include "inc/WscError.h"
#include "platform/HostPaths.h"
#include "platform/Process.h"

std::atomic<bool> g_supplicantRunning{false};
std::vector<std::string> g_confLines;

namespace {

constexpr uint32 kSsidMax = 32;
constexpr size_t kSsidDatagramSize = kSsidMax + 1;
constexpr int kPskIterations = 4096;
constexpr size_t kPskBytes = 32;

// A string that holds a secret: wiped before its memory goes back.
class CSecret {
public:
    CSecret() = default;
    ~CSecret() { Wipe(); }
    CSecret(const CSecret&) = delete;
    CSecret& operator=(const CSecret&) = delete;
    std::string& Str() { return m_text; }
    void Wipe() {
        if (!m_text.empty()) OPENSSL_cleanse(&m_text[0], m_text.size());
        m_text.clear();
    }

private:
    std::string m_text;
};

void WipeLines(std::vector<std::string>* lines) {
    for (std::string& l : *lines) {
        if (!l.empty()) OPENSSL_cleanse(&l[0], l.size());
    }
    lines->clear();
}

// Ends the process from any thread: what was printed reaches its reader, and no static object
// is destroyed under the threads that still run.
[[noreturn]] void Die(int status) {
    std::fflush(nullptr);
    _exit(status);
}

[[noreturn]] void DieCannotOpen(const std::string& path) {
    std::string text = "Can't open " + path + " for reading .";
    std::perror(text.c_str());
    Die(1);
}

// Writes a whole file through a temporary file beside it, flushed and renamed over the old
// one, so the file is never seen half written and a link at the name is replaced, not
// followed.
bool WriteFileAtomic(const std::string& path, const std::string& content, mode_t mode) {
    std::string tmp = path + ".XXXXXX";
    int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    if (ok) ok = fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
    return ok;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsPrintable(unsigned char c) {
    return c >= 0x20 && c < 0x7f;
}

std::string Hex(const unsigned char* data, size_t len) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0x0f]);
    }
    return out;
}

// A text value of the supplicant configuration: quoted when it is printable and holds no
// quote, otherwise its bytes in hexadecimal (which the supplicant reads the same way).
std::string SupplicantString(const std::string& value) {
    bool plain = true;
    for (unsigned char c : value) plain = plain && IsPrintable(c) && c != '"';
    if (plain) return "\"" + value + "\"";
    return Hex(reinterpret_cast<const unsigned char*>(value.data()), value.size());
}

// Key management is a list of names such as "WPA-PSK"; nothing else is written.
bool IsKeyMgmtText(const char* text) {
    for (const char* p = text; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == ' ';
        if (!ok) return false;
    }
    return true;
}

// The psk line's value: the passphrase quoted, a passphrase that cannot be quoted as the
// 64-digit PSK derived from it and the SSID, a hexadecimal key as its first 64 digits. False
// when the key cannot be written.
bool SupplicantPsk(const std::string& ssid, const char* key, uint32 keyLen, CSecret* out) {
    if (keyLen >= kHostKeyMax) {
        for (uint32 i = 0; i < kHostKeyMax; ++i) {
            if (!IsHexDigit(key[i])) return false;
        }
        out->Str().assign(key, kHostKeyMax);
        return true;
    }
    bool plain = true;
    for (uint32 i = 0; i < keyLen; ++i) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        plain = plain && IsPrintable(c) && c != '"';
    }
    if (plain) {
        out->Str() = "\"";
        out->Str().append(key, keyLen);
        out->Str() += "\"";
        return true;
    }
    unsigned char psk[kPskBytes];
    if (PKCS5_PBKDF2_HMAC_SHA1(
            key, static_cast<int>(keyLen), reinterpret_cast<const unsigned char*>(ssid.data()),
            static_cast<int>(ssid.size()), kPskIterations, sizeof(psk), psk) != 1)
        return false;
    out->Str() = Hex(psk, sizeof(psk));
    OPENSSL_cleanse(psk, sizeof(psk));
    return true;
}

// Splits the access-point daemon's configuration into lines: blanks and line ends at the
// start of a line are skipped, and a "#" drops the rest of its own line.
void SplitConfLines(const std::string& text, std::vector<std::string>* lines) {
    std::string cur;
    bool inComment = false;
    for (char c : text) {
        if (c == '\n') {
            if (!cur.empty()) lines->push_back(std::move(cur));
            cur.clear();
            inComment = false;
            continue;
        }
        if (inComment) continue;
        if (c == '#') {
            inComment = true;
            continue;
        }
        if (cur.empty() && c == ' ') continue;
        cur.push_back(c);
    }
    if (!cur.empty()) lines->push_back(std::move(cur));
}

bool ReadWholeFile(const std::string& path, CSecret* out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[512];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out->Str().append(buf, static_cast<size_t>(n));
    }
    OPENSSL_cleanse(buf, sizeof(buf));
    close(fd);
    return ok;
}

// Sends one datagram to the settings listener of the local host: true when it was sent.
// `sock` is the caller's; the destination port comes from the host table.
bool SendSettingsDatagram(int sock, const void* data, uint32 len) {
    struct sockaddr_in to;
    std::memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons(HostPaths().settingsPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return OsUdpSendTo(sock, data, len, &to) == static_cast<int>(len);
}

// Sets line L for key K: the line is appended first when absent.
void ConfLineReplace(const char* key, const std::string& line) {
    int i = ConfLineFind(key);
    if (i < 0) {
        ConfLineSet(key, " 0");
        i = ConfLineFind(key);
    }
    std::string& old = g_confLines[static_cast<size_t>(i)];
    if (!old.empty()) OPENSSL_cleanse(&old[0], old.size());
    old = line;
}

// One PSK family of the access-point daemon: its authentication flag, its authtype in the
// settings summary, and the start of its configuration keys.
struct PskFamily {
    uint16 authFlag;
    const char* authType;
    const char* keyStart;
};
const PskFamily kPskFamilies[] = {{AUTH_FLAG_WPA_PSK, "1", "wpa_"},
                                  {AUTH_FLAG_WPA2_PSK, "2", "rsn_"}};

// Switches the family's line `name` on.
void ConfFamilyOn(const PskFamily& f, const char* name) {
    const std::string key = std::string(f.keyStart) + name;
    ConfLineReplace(key.c_str(), key + " 1");
}

// A value written after a key on a line of its own must not end the line early.
bool BreaksLine(const char* text, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (text[i] == '\n' || text[i] == '\r' || text[i] == '\0') return true;
    }
    return false;
}

}  // namespace

uint32 RunWpaCli(const char* command) {
    const std::string& cli = HostPaths().supplicantCli;
    const char* argv[] = {cli.c_str(), "-ieth1", command, nullptr};
    PlatformProcess().Run(argv, true);
    OsSleepMs(DurationMs(Duration::WpaCliPause));
    return RES_SUCCESS;
}

bool SupplicantConfigText(const char* ssid, const char* keyMgmt, const char* key, uint32 keyLen,
                          const char* identity, bool useEap, std::string* out) {
    const std::string ssidText = ssid ? ssid : "";
    if (keyMgmt && !IsKeyMgmtText(keyMgmt)) return false;
    std::string& c = *out;
    c = "ctrl_interface=/var/run/wpa_supplicant\neapol_version=1\nap_scan=1\nnetwork={\n";
    c += "\tssid=" + SupplicantString(ssidText) + "\n";
    c += "\tkey_mgmt=" + std::string(keyMgmt ? keyMgmt : "") + "\n";
    if (useEap) {
        c += "\teap=WSC\n";
        c += "\tidentity=" + SupplicantString(identity ? identity : "") + "\n";
    } else if (keyLen != 0 && key) {
        CSecret psk;
        if (!SupplicantPsk(ssidText, key, keyLen, &psk)) return false;
        c += "\tproto=WPA\n\tpsk=" + psk.Str() + "\n";
    }
    c += "\tscan_ssid=1\n}\n";
    return true;
}

uint32 WriteSupplicantConfig(const char* ssid, const char* keyMgmt, const char* key, uint32 keyLen,
                             const char* identity, bool useEap) {
    CSecret conf;
    if (!SupplicantConfigText(ssid, keyMgmt, key, keyLen, identity, useEap, &conf.Str()))
        return RES_SUPPLICANT_CONFIG_ERROR;
    // The file may hold the network key.
    if (!WriteFileAtomic(HostPaths().supplicantConfig, conf.Str(), 0600))
        return RES_SUPPLICANT_CONFIG_ERROR;
    OsSleepMs(DurationMs(Duration::SupplicantConfigPause));
    return RES_SUCCESS;
}

uint32 StartSupplicant(const char* ssid, const char* keyMgmt, const char* key, uint32 keyLen,
                       const char* identity, bool useEap) {
    if (g_supplicantRunning) return RES_SUCCESS;
    if (WriteSupplicantConfig(ssid, keyMgmt, key, keyLen, identity, useEap) != RES_SUCCESS)
        return RES_SUPPLICANT_START_ERROR;
    const HostPathTable& paths = HostPaths();
    const char* argv[] = {paths.supplicantProgram.c_str(), "-ieth0", "-Ieth1", "-Dhwdrv", "-c",
                          paths.supplicantConfig.c_str(),  "-ddd",   nullptr};
    if (!PlatformProcess().Start(argv, false)) return RES_SYSTEM_ERROR;
    OsSleepMs(DurationMs(Duration::SupplicantStartPause));
    g_supplicantRunning = true;
    return RES_SUCCESS;
}

int ConfLineFind(const char* key) {
    const size_t keyLen = std::strlen(key);
    for (size_t i = 0; i < g_confLines.size(); ++i) {
        if (g_confLines[i].compare(0, keyLen, key) == 0) return static_cast<int>(i);
    }
    return -1;
}

int ConfLineSet(const char* key, const char* value) {
    const int count = static_cast<int>(g_confLines.size());
    g_confLines.push_back(std::string(key) + value);
    AppPrintf("count = %d %s\n", count, key);
    AppPrintf("count 1 = %d \n", count);
    return 1;
}

uint32 ApplyApSettings(const char* ssid, const char* keyMgmt, const char* key, uint32 keyLen,
                       uint16 authFlags, uint16 encrFlags) {
    if (!ssid && !keyMgmt && !key) return RES_SUCCESS;
    const bool keyGiven = key != nullptr || keyLen != 0;
    if (!key) keyLen = 0;
    if (keyLen > kHostKeyMax) keyLen = kHostKeyMax;
    const std::string ssidText = ssid ? std::string(ssid, strnlen(ssid, kSsidMax)) : "";
    // Refuse before anything is touched: the SSID goes on a line of the summary, the key on a
    // line of both files.
    if (BreaksLine(ssidText.data(), ssidText.size())) return RES_INVALID_PARAM;
    if (keyLen != 0) {
        if (BreaksLine(key, keyLen)) return RES_INVALID_PARAM;
        for (uint32 i = 0; i < keyLen; ++i) {
            unsigned char c = static_cast<unsigned char>(key[i]);
            if (!IsPrintable(c)) return RES_INVALID_PARAM;
            if (keyLen >= kHostKeyMax && !IsHexDigit(key[i])) return RES_INVALID_PARAM;
        }
    }

    const HostPathTable& paths = HostPaths();
    WipeLines(&g_confLines);
    {
        CSecret text;
        if (!ReadWholeFile(paths.apDaemonConf, &text)) DieCannotOpen(paths.apDaemonConf);
        SplitConfLines(text.Str(), &g_confLines);
    }

    const int ifname = ConfLineFind("ifname");
    if (ifname >= 0) {
        int sock = OsUdpOpen();
        if (sock >= 0) {
            const std::string& line = g_confLines[static_cast<size_t>(ifname)];
            SendSettingsDatagram(sock, line.data(), static_cast<uint32>(line.size()));
            OsSocketClose(sock);
        }
    }

    static const char* const kResetKeys[] = {"os_enable",      "wpa_enable",      "rsn_enable",
                                             "wpa_cipher_aes", "wpa_cipher_tkip", "rsn_cipher_aes",
                                             "rsn_cipher_tkip"};
    for (const char* k : kResetKeys) {
        if (ConfLineFind(k) < 0)
            ConfLineSet(k, " 0");
        else
            ConfLineReplace(k, std::string(k) + " 0");
    }

    CSecret summary;
    std::string& s = summary.Str();
    s = keyGiven ? "state=1\n" : "state=0\n";
    s += "ssid=" + ssidText + "\n";

    const uint16 a = keyMgmt ? authFlags : 0;
    const uint16 e = keyMgmt ? encrFlags : 0;
    if (keyMgmt) {
        if (a & AUTH_FLAG_OPEN) {
            s += "authtype=0\n";
            ConfLineReplace("os_enable", "os_enable 1");
        } else {
            ConfLineReplace("os_enable", "os_enable 0");
            for (const PskFamily& f : kPskFamilies) {
                if (!(a & f.authFlag)) continue;
                s += std::string("authtype=") + f.authType + "\n";
                ConfFamilyOn(f, "enable");
                ConfFamilyOn(f, "auth_psk");
                if (e & ENCR_FLAG_TKIP) ConfFamilyOn(f, "cipher_tkip");
                if (e & ENCR_FLAG_AES) ConfFamilyOn(f, "cipher_aes");
            }
        }
    }

    if (keyLen != 0) {
        CSecret keyText;
        keyText.Str().assign(key, keyLen);
        const bool hex = keyLen >= kHostKeyMax;
        s += (hex ? "pskpass=0x" : "pskpass=") + keyText.Str() + "\n";
        const std::string prefix = hex ? " HEX:" : " ";
        for (const PskFamily& f : kPskFamilies) {
            if (!(a & f.authFlag)) continue;
            const std::string confKey = std::string(f.keyStart) + "psk";
            CSecret line;  // wiped, as the key is in it
            line.Str() = confKey + prefix;
            line.Str() += keyText.Str();
            ConfLineReplace(confKey.c_str(), line.Str());
        }
    }

    {
        CSecret conf;
        for (const std::string& line : g_confLines) conf.Str() += line + "\n";
        // Both files hold the network key.
        if (!WriteFileAtomic(paths.apDaemonConf, conf.Str(), 0600))
            DieCannotOpen(paths.apDaemonConf);
    }
    WriteFileAtomic(paths.settingsSummary, s, 0600);  // a summary that fails is skipped
    WipeLines(&g_confLines);

    if (ssid) {
        int sock = OsUdpOpen();
        if (sock < 0) {
            AppPrint("Can not create socket ");
            Die(255);
        }
        char datagram[kSsidDatagramSize] = {0};
        std::memcpy(datagram, ssidText.data(), ssidText.size());
        if (!SendSettingsDatagram(sock, datagram, sizeof(datagram))) {
            AppPrint("PROVISOR: Could not send message ");
        } else {
            OsSleepMs(DurationMs(Duration::SettingsNoticePause));
        }
        OsSocketClose(sock);
    }
    return RES_SUCCESS;
}

bool RestartApDaemon(bool forced) {
    const HostPathTable& paths = HostPaths();
    OsSleepMs(
        DurationMs(forced ? Duration::ApDaemonRestartDelay : Duration::ApDaemonSoftRestartDelay));
    if (forced) {
        const char* argv[] = {paths.killallProgram.c_str(), "-9", paths.apDaemonProgram.c_str(),
                              nullptr};
        PlatformProcess().Run(argv, false);
    } else {
        const char* argv[] = {paths.killallProgram.c_str(), paths.apDaemonProgram.c_str(), nullptr};
        PlatformProcess().Run(argv, false);
    }
    OsSleepMs(DurationMs(Duration::ApDaemonRestartGap));
    const char* start[] = {paths.apDaemonProgram.c_str(), nullptr};
    return PlatformProcess().Start(start, false);
}

bool WriteStartUpMarker() {
    return WriteFileAtomic(HostPaths().startUpMarker, "1\n", 0644);
}
