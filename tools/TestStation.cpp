#include "tools/TestStation.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "common/OsLayer.h"
#include "inc/WscError.h"
#include "inc/WscTlvTypes.h"
#include "regprot/DeviceRecord.h"
#include "regprot/RegProt.h"
#include "regprot/RegSession.h"
#include "regprot/Settings.h"
#include "transport/InbEap.h"
#include "transport/LocalRelaySocket.h"

namespace {

void SetText(char* field, size_t width, const char* text) {
    std::memset(field, 0, width);
    size_t n = std::strlen(text);
    std::memcpy(field, text, n < width ? n : width);
}

bool ParseMac(const std::string& text, uint8 mac[6]) {
    unsigned v[6];
    if (text.size() != 17 || std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1],
                                         &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    for (int i = 0; i < 6; i++) mac[i] = static_cast<uint8>(v[i]);
    return true;
}

void FillDevice(DeviceRecord& d, bool registrar, const uint8 mac[6]) {
    d = DeviceRecord{};
    d.version = 0x10;
    for (uint8 i = 0; i < sizeof d.uuid; i++) d.uuid[i] = static_cast<uint8>(mac[5] + i);
    std::memcpy(d.macAddress, mac, 6);
    d.authTypeFlags = 0x0023;
    d.encrTypeFlags = 0x000d;
    d.connTypeFlags = 1;
    d.configMethods = 0x0084;
    d.wscState = registrar ? 2 : 1;
    d.primaryDeviceCategory = 1;
    d.primaryDeviceSubCategory = 1;
    d.primaryDeviceOui = 0x0050F204;
    d.rfBands = 1;
    d.osVersion = 0x80000000;
    SetText(d.manufacturer, sizeof d.manufacturer, "Test Station Maker");
    SetText(d.modelName, sizeof d.modelName, registrar ? "Test Registrar" : "Test Station");
    SetText(d.modelNumber, sizeof d.modelNumber, "TS-1");
    SetText(d.serialNumber, sizeof d.serialNumber, "0001");
    SetText(d.deviceName, sizeof d.deviceName, registrar ? "test registrar" : "test station");
}

std::string AttrText(const uint8* p, uint16 len) {
    return p ? std::string(reinterpret_cast<const char*>(p), len) : std::string();
}

// One exchange: the relay socket, the session and where it stands.
class CExchange {
public:
    CExchange(const StationConfig& config, StationResult& result)
        : m_config(config), m_result(result) {}
    ~CExchange() {
        if (m_socket >= 0) OsSocketClose(m_socket);
    }

    void Run();

private:
    void Log(const std::string& line) {
        if (m_config.log) m_config.log(line);
    }
    bool Fail(const std::string& why) {
        m_result.failure = why;
        Log("failed: " + why);
        return false;
    }
    bool SendDatagram(const Bytes& datagram);
    bool SendPacket(const Bytes& wscMessage);
    bool Receive(DaemonFrame& frame);
    // Handles one WSC message of the daemon; false ends the exchange.
    bool OnMessage(const Bytes& message);
    bool OnEnrolleeMessage(uint8 type, CByteBuffer& in, CByteBuffer& out);
    bool OnRegistrarMessage(uint8 type, CByteBuffer& in, CByteBuffer& out);
    // Processes the daemon's message and builds the answer, with nothing to do between.
    using Operation = uint32 (CRegProt::*)(RegSession&, CByteBuffer&);
    bool Answer(CByteBuffer& in, Operation process, const char* processName, CByteBuffer& out,
                Operation build, const char* buildName);
    // A message the step does not take: the peer's WSC_NACK, or one out of turn.
    bool Refuse(uint8 type, const char* peer);

    const StationConfig& m_config;
    StationResult& m_result;
    int m_socket = -1;
    uint8 m_identifier = 1;
    bool m_finalSent = false;  // WSC_Done (enrollee) or WSC_ACK (registrar) went out
    CRegProt m_proto;
    DeviceRecord m_device{};
    RegSession m_session;
    M8ApSettingsRecord m_apSettings;
    CredentialListRecord m_credentials;
};

bool CExchange::SendDatagram(const Bytes& datagram) {
    struct sockaddr_in to = LocalRelayAddress(m_config.daemonPort);
    return OsUdpSendTo(m_socket, datagram.data(), static_cast<uint32>(datagram.size()), &to) ==
           static_cast<int>(datagram.size());
}

bool CExchange::SendPacket(const Bytes& msg) {
    const uint8 op = CInbEap::OpCodeFor(msg.data(), static_cast<uint32>(msg.size()));
    const uint8 local =
        m_config.heldReplies ? EAP_LOCAL_PACKET_ANSWER_LATER : EAP_LOCAL_PACKET_ANSWER_NOW;
    Log(std::string("sent ") + WscMessageName(WscMessageType(msg)));
    return SendDatagram(BuildRelayWsc(local, m_config.macText, m_identifier, op, msg));
}

bool CExchange::Receive(DaemonFrame& frame) {
    for (;;) {
        struct pollfd p = {m_socket, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(m_config.frameTimeoutMs));
        if (r <= 0) return Fail("no frame from the daemon in time");
        uint8 buf[EAP_BUFFER_SIZE];
        uint16 from = 0;
        bool truncated = false;
        int n = LocalRelayReceive(m_socket, buf, sizeof buf, &from, &truncated);
        if (n < 0) return Fail("receive failed");
        if (from != m_config.daemonPort || truncated) continue;
        if (!ParseDaemonFrame(buf, static_cast<uint32>(n), frame)) return Fail("malformed frame");
        // A held reply is announced by an empty Response whose byte 1 is 0: fetch it.
        if (m_config.heldReplies && frame.localType == EAP_LOCAL_DAEMON_RESPONSE && frame.Empty() &&
            frame.byte1 == 0) {
            if (!SendDatagram(BuildRelayRequestNext(++m_identifier))) return Fail("send failed");
            continue;
        }
        m_identifier = frame.identifier;
        return true;
    }
}

void CExchange::Run() {
    uint8 mac[6];
    if (!ParseMac(m_config.macText, mac)) {
        Fail("bad MAC text " + m_config.macText);
        return;
    }
    uint16 port = 0;
    m_socket = LocalRelaySocketOpen(0, &port);
    if (m_socket < 0) {
        Fail("no relay socket");
        return;
    }
    FillDevice(m_device, m_config.registrar, mac);
    if (m_config.registrar)
        m_session.registrarRecord.Lend(&m_device);
    else
        m_session.enrolleeRecord.Lend(&m_device);
    m_session.devicePassword.Append(static_cast<uint32>(m_config.pin.size()),
                                    reinterpret_cast<const uint8*>(m_config.pin.data()));

    const char* identity = m_config.registrar ? kIdentityRegistrar : kIdentityEnrollee;
    const uint8 local =
        m_config.heldReplies ? EAP_LOCAL_PACKET_ANSWER_LATER : EAP_LOCAL_PACKET_ANSWER_NOW;
    Log(std::string("sent EAP identity ") + identity);
    if (!SendDatagram(BuildRelayIdentity(local, m_config.macText, m_identifier, identity))) {
        Fail("send failed");
        return;
    }
    bool sawMessage = false;
    for (;;) {
        DaemonFrame f;
        if (!Receive(f)) return;
        if (f.Empty()) {
            if (m_finalSent) {
                Log("the daemon closed the exchange: registration complete");
                m_result.success = true;
                return;
            }
            m_result.endedBeforeFirstMessage = !sawMessage;
            Fail(sawMessage ? "the daemon ended the exchange after " + m_result.lastReceived
                            : "the daemon ended the exchange before its first message");
            m_result.endFramesReceived = 1;
            const std::string why = m_result.failure;
            while (m_result.endFramesReceived < m_config.endFrames) {
                DaemonFrame more;
                if (!Receive(more) || !more.Empty()) break;
                m_result.endFramesReceived++;
            }
            m_result.failure = why;
            return;
        }
        if (f.opCode == EAP_OP_WSC_START) {
            Log("received WSC_Start");
            if (m_config.registrar || m_session.lastSentStage != 99) continue;
            CByteBuffer out;
            uint32 r = m_proto.BuildMessageM1(m_session, out);
            if (r != RES_SUCCESS) {
                Fail("BuildMessageM1 failed");
                return;
            }
            m_session.lastSentStage = 1;
            if (!SendPacket(Bytes(out.GetBuf(), out.GetBuf() + out.GetLength()))) {
                Fail("send failed");
                return;
            }
            continue;
        }
        sawMessage = true;
        if (!OnMessage(f.message)) return;
    }
}

bool CExchange::OnMessage(const Bytes& message) {
    const uint8 type = WscMessageType(message);
    m_result.lastReceived = WscMessageName(type);
    Log(std::string("received ") + m_result.lastReceived);
    if (!m_config.knockAfter.empty() && m_result.lastReceived == m_config.knockAfter) {
        const char* identity = m_config.knockAsRegistrar ? kIdentityRegistrar : kIdentityEnrollee;
        const uint8 local =
            m_config.heldReplies ? EAP_LOCAL_PACKET_ANSWER_LATER : EAP_LOCAL_PACKET_ANSWER_NOW;
        Log("another station knocks: " + m_config.knockMac + " " + identity);
        if (!SendDatagram(BuildRelayIdentity(local, m_config.knockMac, m_identifier, identity)))
            return Fail("send failed");
    }
    Bytes copy(message);
    CByteBuffer in(copy.data(), static_cast<uint32>(copy.size()));
    CByteBuffer out;
    bool go =
        m_config.registrar ? OnRegistrarMessage(type, in, out) : OnEnrolleeMessage(type, in, out);
    if (!go) return false;
    if (out.GetLength() == 0) return true;
    if (!SendPacket(Bytes(out.GetBuf(), out.GetBuf() + out.GetLength())))
        return Fail("send failed");
    return true;
}

#define STEP(call, name)                                                               \
    do {                                                                               \
        uint32 r_ = (call);                                                            \
        if (r_ != RES_SUCCESS) {                                                       \
            char t_[80];                                                               \
            std::snprintf(t_, sizeof t_, "%s: 0x%x", name, static_cast<unsigned>(r_)); \
            return Fail(t_);                                                           \
        }                                                                              \
    } while (0)

bool CExchange::Answer(CByteBuffer& in, Operation process, const char* processName,
                       CByteBuffer& out, Operation build, const char* buildName) {
    STEP((m_proto.*process)(m_session, in), processName);
    STEP((m_proto.*build)(m_session, out), buildName);
    return true;
}

bool CExchange::Refuse(uint8 type, const char* peer) {
    if (type == WSC_MSG_NACK) return Fail(std::string("the ") + peer + " sent WSC_NACK");
    return Fail(std::string("unexpected ") + WscMessageName(type));
}

#define ANSWER(process, build) \
    Answer(in, &CRegProt::process, #process, out, &CRegProt::build, #build)

bool CExchange::OnEnrolleeMessage(uint8 type, CByteBuffer& in, CByteBuffer& out) {
    switch (type) {
        case WSC_MSG_M2:
            STEP(m_proto.ProcessMessageM2(m_session, in), "ProcessMessageM2");
            STEP(m_proto.BuildMessageM3(m_session, out), "BuildMessageM3");
            return true;
        case WSC_MSG_M2D:
            m_result.m2dReceived = true;
            return ANSWER(ProcessMessageM2D, BuildMessageAck);
        case WSC_MSG_M4:
            return ANSWER(ProcessMessageM4, BuildMessageM5);
        case WSC_MSG_M6:
            STEP(m_proto.ProcessMessageM6(m_session, in), "ProcessMessageM6");
            STEP(m_proto.BuildMessageM7(m_session, out, nullptr), "BuildMessageM7");
            return true;
        case WSC_MSG_M8: {
            SettingsPtr settings;
            STEP(m_proto.ProcessMessageM8(m_session, in, settings), "ProcessMessageM8");
            const auto* list = SettingsAs<CredentialListRecord>(settings.get());
            if (!list || list->credentials.empty()) return Fail("M8 without a credential");
            const CredentialRecord& c = list->credentials.front();
            m_result.ssid = AttrText(c.ssid.m_value, c.ssid.m_len);
            m_result.key =
                AttrText(reinterpret_cast<const uint8*>(c.networkKey.m_value), c.networkKey.m_len);
            m_result.authType = c.authType.m_value;
            m_result.encrType = c.encrType.m_value;
            STEP(m_proto.BuildMessageDone(m_session, out), "BuildMessageDone");
            m_finalSent = true;
            return true;
        }
        default:
            return Refuse(type, "registrar");
    }
}

bool CExchange::OnRegistrarMessage(uint8 type, CByteBuffer& in, CByteBuffer& out) {
    switch (type) {
        case WSC_MSG_M1:
            STEP(m_proto.ProcessMessageM1(m_session, in), "ProcessMessageM1");
            // An external registrar treats an access point as one whether it is configured or
            // not: it reads the AP's settings in M7 and gives it AP settings in M8.
            if (DeviceRecord* e = m_session.enrolleeRecord.Get())
                if (e->primaryDeviceCategory == 6 && e->primaryDeviceSubCategory == 1) e->isAp = 1;
            STEP(m_proto.BuildMessageM2(m_session, out), "BuildMessageM2");
            return true;
        case WSC_MSG_M3:
            return ANSWER(ProcessMessageM3, BuildMessageM4);
        case WSC_MSG_M5:
            return ANSWER(ProcessMessageM5, BuildMessageM6);
        case WSC_MSG_M7: {
            SettingsPtr settings;
            STEP(m_proto.ProcessMessageM7(m_session, in, settings), "ProcessMessageM7");
            if (const auto* ap = SettingsAs<M7ApSettingsRecord>(settings.get())) {
                m_result.ssid = AttrText(ap->ssid.m_value, ap->ssid.m_len);
                if (!ap->networkKeys.empty())
                    m_result.key =
                        AttrText(reinterpret_cast<const uint8*>(ap->networkKeys[0].m_value),
                                 ap->networkKeys[0].m_len);
                m_result.authType = ap->authType.m_value;
                m_result.encrType = ap->encrType.m_value;
            }
            // What the protocol takes for an access point (an unconfigured one, by its M1)
            // gets access-point settings; any other enrollee a credential.
            const DeviceRecord* enrollee = m_session.enrolleeRecord.Get();
            const std::string& ssid = m_config.ssid;
            const std::string& key = m_config.key;
            const uint16 ssidLen = static_cast<uint16>(ssid.size());
            const uint16 keyLen = static_cast<uint16>(key.size());
            if (enrollee && enrollee->isAp) {
                SetAttr(m_apSettings.ssid, WSC_ID_SSID, ssid.data(), ssidLen);
                SetAttr<uint16>(m_apSettings.authType, WSC_ID_AUTH_TYPE, m_config.authType);
                SetAttr<uint16>(m_apSettings.encrType, WSC_ID_ENCR_TYPE, m_config.encrType);
                m_apSettings.networkKeys.clear();
                m_apSettings.networkKeys.emplace_back();
                SetAttr(m_apSettings.networkKeys.back(), WSC_ID_NW_KEY, key.data(), keyLen);
                SetAttr(m_apSettings.macAddress, WSC_ID_MAC_ADDR, enrollee->macAddress, 6);
                STEP(m_proto.BuildMessageM8(m_session, out, &m_apSettings, 0, 0), "BuildMessageM8");
            } else {
                CredentialRecord c;
                SetAttr<uint8>(c.networkIndex, WSC_ID_NW_INDEX, 1);
                SetAttr(c.ssid, WSC_ID_SSID, ssid.data(), ssidLen);
                SetAttr<uint16>(c.authType, WSC_ID_AUTH_TYPE, m_config.authType);
                SetAttr<uint16>(c.encrType, WSC_ID_ENCR_TYPE, m_config.encrType);
                SetAttr<uint8>(c.networkKeyIndex, WSC_ID_NW_KEY_INDEX, 1);
                SetAttr(c.networkKey, WSC_ID_NW_KEY, key.data(), keyLen);
                if (enrollee) SetAttr(c.macAddr, WSC_ID_MAC_ADDR, enrollee->macAddress, 6);
                m_credentials.credentials.clear();
                m_credentials.credentials.push_back(c);
                STEP(m_proto.BuildMessageM8(m_session, out, &m_credentials, m_config.authType,
                                            m_config.encrType),
                     "BuildMessageM8");
            }
            return true;
        }
        case WSC_MSG_DONE:
            if (!ANSWER(ProcessMessageDone, BuildMessageAck)) return false;
            m_finalSent = true;
            return true;
        default:
            return Refuse(type, "enrollee");
    }
}

#undef ANSWER
#undef STEP

}  // namespace

StationResult CTestStation::Run() {
    StationResult result;
    CExchange exchange(m_config, result);
    exchange.Run();
    return result;
}
