// Application message blocks, written and read field by field in host order.
#include <string.h>

#include "common/Durations.h"
#include "common/OsLayer.h"
#include "mastercontrol/MC.h"

#ifndef WPS_DEFAULT_DEVICE_PIN
#error "WPS_DEFAULT_DEVICE_PIN comes from the mastercontrol build settings"
#endif

const char* const g_defaultDevicePin = WPS_DEFAULT_DEVICE_PIN;
std::atomic<uint64_t> g_sessionDeadline{0};

namespace {

// Writes fields one after another into a zeroed payload.
class CFieldWriter {
public:
    CFieldWriter(uint8* p, uint32 size) : m_p(p), m_size(size) {}
    void Text(const char* text, uint32 width) {
        uint32 n = text ? static_cast<uint32>(strnlen(text, width)) : 0;
        if (n) memcpy(m_p + m_pos, text, n);
        m_pos += width;
    }
    void Bytes(const uint8* data, uint32 width) {
        memcpy(m_p + m_pos, data, width);
        m_pos += width;
    }
    void U32(uint32 v) { Bytes(reinterpret_cast<const uint8*>(&v), 4); }
    void U8(uint8 v) { m_p[m_pos++] = v; }
    bool Fits() const { return m_pos <= m_size; }

private:
    uint8* m_p;
    uint32 m_size;
    uint32 m_pos = 0;
};

class CFieldReader {
public:
    CFieldReader(const uint8* p) : m_p(p) {}
    // The field is copied whole and its last byte forced to NUL.
    void Text(char* out, uint32 width) {
        memcpy(out, m_p + m_pos, width);
        out[width - 1] = '\0';
        m_pos += width;
    }
    // A text field of `width` bytes that may fill it: `out` holds width + 1.
    void TextFull(char* out, uint32 width) {
        memcpy(out, m_p + m_pos, width);
        out[width] = '\0';
        m_pos += width;
    }
    void Bytes(uint8* out, uint32 width) {
        memcpy(out, m_p + m_pos, width);
        m_pos += width;
    }
    uint32 U32() {
        uint32 v;
        Bytes(reinterpret_cast<uint8*>(&v), 4);
        return v;
    }
    uint8 U8() { return m_p[m_pos++]; }
    void Skip(uint32 width) { m_pos += width; }

private:
    const uint8* m_p;
    uint32 m_pos = 0;
};

// The key management text, the key and its length stand together in both settings blocks.
template <typename Block>
void WriteKeyFields(CFieldWriter& w, const Block& m) {
    w.Text(m.keyMgmt, sizeof(m.keyMgmt) - 1);
    w.U8(0);
    w.Bytes(m.key, sizeof(m.key));
    w.U32(m.keyLen);
}

template <typename Block>
void ReadKeyFields(CFieldReader& r, Block* out) {
    r.Text(out->keyMgmt, sizeof(out->keyMgmt));
    r.Bytes(out->key, sizeof(out->key));
    out->keyLen = r.U32();
    if (out->keyLen > sizeof(out->key)) out->keyLen = sizeof(out->key);
}

TransportMsg* NewBlock(uint32 type, uint32 length) {
    TransportMsg* msg = TransportMsgCreate(type, nullptr, length);
    if (msg) memset(TransportMsgData(msg), 0, length);
    return msg;
}

// A block of `type` whose fields `fill` writes; null without memory.
template <typename Fill>
TransportMsg* WriteBlock(uint32 type, uint32 length, Fill fill) {
    TransportMsg* msg = NewBlock(type, length);
    if (msg) {
        CFieldWriter w(TransportMsgData(msg), length);
        fill(w);
    }
    return msg;
}

bool Readable(const TransportMsg* msg, uint32 type, uint32 length) {
    return msg && msg->type == type && msg->length >= length;
}

}  // namespace

void McStartWalkTime() {
    g_sessionDeadline = OsMonotonicMs() + DurationMs(Duration::WalkTime);
}

TransportMsg* AmCreateEmpty(uint32 type) {
    bool prompt =
        type == AM_PROMPT_REGISTRAR || type == AM_PROMPT_AP || type == AM_PROMPT_REGISTRAR_PIN;
    return NewBlock(type, prompt ? static_cast<uint32>(AM_PROMPT_LEN) : 0u);
}

TransportMsg* AmCreateText(uint32 type, const char* text) {
    uint32 n = text ? static_cast<uint32>(strlen(text)) : 0;
    if (n > 0xFFFF) n = 0xFFFF;  // no text of the daemon comes near
    TransportMsg* msg = NewBlock(type, n + AM_TEXT_EXTRA);
    if (msg && n) memcpy(TransportMsgData(msg), text, n);
    return msg;
}

TransportMsg* AmCreateApplyApSettings(const AmApplyApSettings& m) {
    return WriteBlock(AM_APPLY_AP_SETTINGS, AM_APPLY_AP_SETTINGS_LEN, [&m](CFieldWriter& w) {
        w.Text(m.ssid, sizeof(m.ssid) - 1);
        w.U8(0);
        WriteKeyFields(w, m);
        w.U8(m.force);
        w.U8(m.hasKey);
    });
}

TransportMsg* AmCreateSupplicantConfig(const AmSupplicantConfig& m) {
    return WriteBlock(AM_SUPPLICANT_CONFIG, AM_SUPPLICANT_CONFIG_LEN, [&m](CFieldWriter& w) {
        w.Text(m.ssid, sizeof(m.ssid) - 1);  // the SSID may fill its field
        WriteKeyFields(w, m);
        w.Text(m.identity, sizeof(m.identity) - 1);
        w.U8(m.useEap);
    });
}

TransportMsg* AmCreateMode(const AmMode& m) {
    return WriteBlock(AM_MODE, AM_MODE_LEN, [&m](CFieldWriter& w) {
        w.U32(m.mode);
        w.U8(m.usbKey);
        w.U8(m.useUpnp);
    });
}

TransportMsg* AmCreateResult(uint8 success) {
    TransportMsg* msg = NewBlock(AM_RESULT, AM_RESULT_LEN);
    if (msg) TransportMsgData(msg)[0] = success;
    return msg;
}

TransportMsg* AmCreateEnrolleeRequest(const AmEnrolleeRequest& m) {
    return WriteBlock(AM_ENROLLEE_REQUEST, AM_ENROLLEE_REQUEST_LEN, [&m](CFieldWriter& w) {
        // Each text keeps its terminating NUL inside its 32 bytes.
        w.Text(m.deviceName, 31);
        w.U8(0);
        w.Text(m.modelNumber, 31);
        w.U8(0);
        w.Text(m.serialNumber, 31);
        w.U8(0);
        w.Bytes(m.uuid, sizeof(m.uuid));
    });
}

bool AmReadForce(const TransportMsg* msg, uint8* force) {
    if (!force || !msg) return false;
    if (msg->type != AM_APPLY_AP_SETTINGS && msg->type != AM_RESTART_AP_DAEMON) return false;
    if (msg->length < AM_APPLY_AP_SETTINGS_LEN) return false;
    // The force flag follows ssid, keyMgmt, key and keyLen.
    CFieldReader r(TransportMsgData(msg));
    r.Skip(sizeof(AmApplyApSettings::ssid) + sizeof(AmApplyApSettings::keyMgmt) +
           sizeof(AmApplyApSettings::key) + sizeof(uint32));
    *force = r.U8();
    return true;
}

bool AmReadApplyApSettings(const TransportMsg* msg, AmApplyApSettings* out) {
    if (!out || !Readable(msg, AM_APPLY_AP_SETTINGS, AM_APPLY_AP_SETTINGS_LEN)) return false;
    CFieldReader r(TransportMsgData(msg));
    r.Text(out->ssid, sizeof(out->ssid));
    ReadKeyFields(r, out);
    out->force = r.U8();
    out->hasKey = r.U8();
    return true;
}

bool AmReadSupplicantConfig(const TransportMsg* msg, AmSupplicantConfig* out) {
    if (!out || !Readable(msg, AM_SUPPLICANT_CONFIG, AM_SUPPLICANT_CONFIG_LEN)) return false;
    CFieldReader r(TransportMsgData(msg));
    r.TextFull(out->ssid, sizeof(out->ssid) - 1);
    ReadKeyFields(r, out);
    r.TextFull(out->identity, sizeof(out->identity) - 1);
    out->useEap = r.U8();
    return true;
}

bool AmReadMode(const TransportMsg* msg, AmMode* out) {
    if (!out || !Readable(msg, AM_MODE, AM_MODE_LEN)) return false;
    CFieldReader r(TransportMsgData(msg));
    out->mode = r.U32();
    out->usbKey = r.U8();
    out->useUpnp = r.U8();
    return true;
}

bool AmReadResult(const TransportMsg* msg, uint8* success) {
    if (!success || !Readable(msg, AM_RESULT, 1)) return false;
    *success = TransportMsgData(msg)[0];
    return true;
}

bool AmReadEnrolleeRequest(const TransportMsg* msg, AmEnrolleeRequest* out) {
    if (!out || !Readable(msg, AM_ENROLLEE_REQUEST, AM_ENROLLEE_REQUEST_LEN)) return false;
    CFieldReader r(TransportMsgData(msg));
    r.Text(out->deviceName, sizeof(out->deviceName));
    r.Text(out->modelNumber, sizeof(out->modelNumber));
    r.Text(out->serialNumber, sizeof(out->serialNumber));
    r.Bytes(out->uuid, sizeof(out->uuid));
    return true;
}

std::string AmReadText(const TransportMsg* msg) {
    if (!msg || (msg->type != AM_PRINT && msg->type != AM_PEER_TEXT && msg->type != AM_PRINT_OWNED))
        return std::string();
    const char* p = reinterpret_cast<const char*>(TransportMsgData(msg));
    return std::string(p, strnlen(p, msg->length));
}
