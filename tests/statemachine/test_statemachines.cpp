// A registrar and an enrollee state machine, each with a router of its own whose transports
// are fakes: a send on one side arrives at the other machine as the transport would deliver it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "aplock/ApLock.h"
#include "common/TestDurations.h"
#include "inc/WscTlvTypes.h"
#include "regprot/RegHarness.h"
#include "statemachine/EnrolleeSM.h"
#include "statemachine/RegistrarSM.h"

namespace {
using Bytes = std::vector<uint8>;
const char kStationMac[] = "02:11:22:33:44:e0";

// What the machines sent, per transport, and where non-empty sends are carried.
struct Wire {
    std::mutex lock;
    std::map<uint32, std::vector<Bytes>> sent;  // an empty entry is an empty send
    std::map<uint32, std::string> macs;         // the MAC text of the last send
    CStateMachine* peer = nullptr;              // the other side
    uint32 peerMsgType = MT_EAP_DATA;           // how it receives what is carried
    uint32 carried = TT_EAP;                    // the transport whose sends reach the peer
    std::function<void(Bytes&)> tamper;         // changes a carried message on its way
    int carryLimit = -1;                        // messages carried before the wire goes dead

    // No send reaches the peer after this returns: a post happens under the lock.
    void Cut() {
        std::lock_guard<std::mutex> g(lock);
        peer = nullptr;
    }
    size_t Count(uint32 type, bool empty) {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (auto& b : sent[type]) n += (b.empty() == empty);
        return n;
    }
};

class CFakeTransport : public CTransportBase {
public:
    CFakeTransport(Wire* wire, uint32 type) : m_wire(wire), m_type(type) {}
    uint32 Init() override {
        m_initialised = 1;
        return RES_SUCCESS;
    }
    uint32 StartMonitor() override { return RES_SUCCESS; }
    uint32 StopMonitor() override { return RES_SUCCESS; }
    uint32 ReadData(uint8*, uint32*) override { return RES_NOT_IMPLEMENTED; }
    uint32 Deinit() override {
        m_initialised = 0;
        return RES_SUCCESS;
    }
    uint32 SendData(const uint8* data, uint32 length, const char* mac) override {
        Bytes message = data ? Bytes(data, data + length) : Bytes();
        // The post stays under the wire's lock: once Cut returns, the peer may be freed.
        std::lock_guard<std::mutex> g(m_wire->lock);
        m_wire->sent[m_type].push_back(message);
        m_wire->macs[m_type] = mac ? mac : "";
        CStateMachine* peer =
            m_type == m_wire->carried && m_wire->carryLimit != 0 ? m_wire->peer : nullptr;
        if (!peer || length == 0) return RES_SUCCESS;
        if (m_wire->carryLimit > 0) --m_wire->carryLimit;
        if (m_wire->tamper) m_wire->tamper(message);
        // Over EAP every message arrives behind the station's MAC text.
        Bytes framed;
        if (m_wire->peerMsgType == MT_EAP_DATA) framed.assign(kStationMac, kStationMac + 17);
        framed.insert(framed.end(), message.begin(), message.end());
        CStateMachine::PostToSm(
            TransportMsgCreate(m_wire->peerMsgType, framed.data(), framed.size()), peer);
        return RES_SUCCESS;
    }

private:
    Wire* m_wire;
    uint32 m_type;
};

struct Notice {
    uint32 event;
    uint32 mode;
    SettingsPtr extra;
    std::unique_ptr<DeviceRecord> peer;
};

// The master control's end of the machines: collects their notifications.
struct Master {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<Notice> notices;

    static uint32 Post(void* message, void* cookie) {
        auto* self = static_cast<Master*>(cookie);
        auto* msg = static_cast<TransportMsg*>(message);
        SmNotification n;
        if (SmNotificationRead(msg, &n)) {
            std::lock_guard<std::mutex> g(self->lock);
            self->notices.push_back(Notice{n.event, n.mode, SettingsPtr(n.extra),
                                           std::unique_ptr<DeviceRecord>(n.peer)});
            self->cv.notify_all();
        }
        TransportMsgFree(msg);
        return RES_SUCCESS;
    }
    // Waits until some notification has `event`; returns its index or -1.
    int WaitFor(uint32 event, int ms = 8000) {
        std::unique_lock<std::mutex> g(lock);
        int found = -1;
        cv.wait_for(g, std::chrono::milliseconds(ms), [&] {
            for (size_t i = 0; i < notices.size(); i++)
                if (notices[i].event == event) return (found = static_cast<int>(i)) >= 0;
            return false;
        });
        return found;
    }
    size_t Count(uint32 event) {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (auto& x : notices) n += (x.event == event);
        return n;
    }
};

// One side: its router with fake transports, its machine and its master.
template <typename SM>
struct Side {
    Wire wire;
    Master master;
    CTransportRouter router{[this](uint32 type) -> std::unique_ptr<CTransportBase> {
        return std::unique_ptr<CTransportBase>(new CFakeTransport(&wire, type));
    }};
    std::unique_ptr<SM> sm;

    Side(CRegProt* proto, DeviceRecord* local, WscLock lock, EVP_PKEY* dh) {
        router.Init();
        for (uint32 t : {TT_EAP, TT_IP, TT_UPNP_CP, TT_UPNP_DEV}) router.StartTransport(t);
        sm = CreateStateMachine<SM>(proto, &router);
        sm->SetMasterCallback(Master::Post, &master);
        sm->SetDeviceContext(local, lock, dh);
    }
    ~Side() {
        sm.reset();
        router.Deinit();
    }
};

// The machines report before they close the exchange: sends may trail a notification.
bool Eventually(const std::function<bool()>& done, int ms = 2000) {
    for (int waited = 0; !done(); waited += 5) {
        if (waited >= ms) return false;
        OsSleepMs(5);
    }
    return true;
}

void Post(CStateMachine* sm, uint32 type, const Bytes& data) {
    CStateMachine::PostToSm(TransportMsgCreate(type, data.data(), data.size()), sm);
}
Bytes MacOnly() {
    return Bytes(kStationMac, kStationMac + 17);
}

class StateMachines : public ::testing::Test {
protected:
    void SetUp() override {
        // Generous: a loaded sanitizer run must not see a watchdog in a healthy exchange.
        SmDurations(3000, 3000, 10);
        ApLockSetTestCounter(2, nullptr);
        ApLockClearFailures();
        ApLockSetState(AP_LOCK_OFF);
        g_cancelFlag = 0;
        g_externalRegistrarCount = 0;
        ASSERT_EQ(OsLockCreate(&m_infoLock), RES_SUCCESS);
        CByteBuffer pub;
        ASSERT_EQ(CRegProt::MakeDhKeyPair(m_regKey, pub), RES_SUCCESS);
        ASSERT_EQ(CRegProt::MakeDhKeyPair(m_enrKey, pub), RES_SUCCESS);
    }
    void TearDown() override {
        Unpair();
        OsLockDestroy(m_infoLock);
        ApLockSetTestCounter(0, nullptr);
        ApLockSetState(AP_LOCK_OFF);
    }

    // The machines' durations for this test; the fixture puts them back.
    void SmDurations(uint32 watchdogMs, uint32 m2dWaitMs, uint32 m2dPauseMs) {
        m_durations.Set(Duration::SessionWatchdog, watchdogMs);
        m_durations.Set(Duration::M2dWait, m2dWaitMs);
        m_durations.Set(Duration::M2dPause, m2dPauseMs);
    }

    // A standalone registrar (local, no proxy) and an enrollee, wired to each other over EAP.
    void Pair(bool apEnrollee, const std::string& enrolleePin, const std::string& registrarPin) {
        // The machines of a previous pair use its fixture until they are stopped.
        Unpair();
        m_fixture.reset(new regtest::CRegistration(apEnrollee, enrolleePin, registrarPin));
        m_reg.reset(new Side<CRegistrarSM>(&m_fixture->proto, &m_fixture->registrarDev, m_infoLock,
                                           m_regKey.get()));
        m_enr.reset(new Side<CEnrolleeSM>(&m_fixture->proto, &m_fixture->enrolleeDev, m_infoLock,
                                          m_enrKey.get()));
        m_reg->wire.peer = m_enr->sm.get();
        m_enr->wire.peer = m_reg->sm.get();
        ASSERT_EQ(m_reg->sm->Start(nullptr, 1, 0), RES_SUCCESS);
        m_reg->sm->SetSessionSettings(&m_fixture->credentials, &m_fixture->apSettings);
        m_reg->sm->SetTypeFlags(0x0023, 0x000d);
        m_reg->sm->SetDevicePassword(reinterpret_cast<const uint8*>(registrarPin.data()),
                                     registrarPin.size());
        ASSERT_EQ(m_enr->sm->Start(
                      nullptr, nullptr, apEnrollee ? &m_fixture->m7ApSettings : nullptr,
                      reinterpret_cast<const uint8*>(enrolleePin.data()), enrolleePin.size()),
                  RES_SUCCESS);
    }
    // Each machine posts to the other: both wires are cut before either machine is freed,
    // or a send in flight reaches a machine being destroyed.
    void Unpair() {
        if (m_reg) m_reg->wire.Cut();
        if (m_enr) m_enr->wire.Cut();
        m_enr.reset();
        m_reg.reset();
    }
    // The station registrar's EAP identity reaches the enrollee: it sends M1.
    void Kick() { Post(m_enr->sm.get(), MT_EAP_DATA, MacOnly()); }

    CTestDurations m_durations;  // declared first: it outlives the machines
    WscLock m_infoLock = nullptr;
    DhKeyPtr m_regKey, m_enrKey;
    std::unique_ptr<regtest::CRegistration> m_fixture;
    std::unique_ptr<Side<CRegistrarSM>> m_reg;
    std::unique_ptr<Side<CEnrolleeSM>> m_enr;
};

std::string Str(const TlvAttr<uint8*>& a) {
    return std::string(a.m_value, a.m_value + a.m_len);
}
std::string Str(const TlvAttr<char*>& a) {
    return std::string(a.m_value, a.m_len);
}
}  // namespace

TEST_F(StateMachines, StationRegistersWithTheSamePin) {
    Pair(false, "12345670", "12345670");
    Kick();
    int r = m_reg->master.WaitFor(SM_EVENT_SUCCESS);
    int e = m_enr->master.WaitFor(SM_EVENT_SUCCESS);
    ASSERT_GE(r, 0);
    ASSERT_GE(e, 0);
    Notice& rn = m_reg->master.notices[r];
    EXPECT_EQ(rn.mode, SM_ROLE_REGISTRAR);
    ASSERT_NE(rn.peer, nullptr);
    EXPECT_EQ(std::memcmp(rn.peer->uuid, m_fixture->enrolleeDev.uuid, 16), 0);
    EXPECT_NE(SettingsAs<M7StaSettingsRecord>(rn.extra.get()), nullptr);

    Notice& en = m_enr->master.notices[e];
    EXPECT_EQ(en.mode, SM_ROLE_ENROLLEE);
    const auto* creds = SettingsAs<CredentialListRecord>(en.extra.get());
    ASSERT_NE(creds, nullptr);
    ASSERT_EQ(creds->credentials.size(), 1u);
    EXPECT_EQ(Str(creds->credentials[0].ssid), "HomeNetwork");
    EXPECT_EQ(Str(creds->credentials[0].networkKey), "correct horse battery");
    EXPECT_EQ(m_reg->master.Count(SM_EVENT_FAILURE), 0u);
    EXPECT_EQ(m_enr->master.Count(SM_EVENT_FAILURE), 0u);
    // The password served one registration: the next enrollee gets M2D.
    EXPECT_TRUE(Eventually([&] { return m_reg->wire.Count(TT_EAP, true) == 1; }));
}

TEST_F(StateMachines, AccessPointEnrolleeGetsApSettingsAndAnAck) {
    Pair(true, "12345670", "12345670");
    Kick();
    int e = m_enr->master.WaitFor(SM_EVENT_SUCCESS);
    ASSERT_GE(e, 0);
    ASSERT_GE(m_reg->master.WaitFor(SM_EVENT_SUCCESS), 0);
    const auto* ap = SettingsAs<M8ApSettingsRecord>(m_enr->master.notices[e].extra.get());
    ASSERT_NE(ap, nullptr);
    EXPECT_EQ(Str(ap->ssid), "HomeNetwork");
    ASSERT_EQ(ap->networkKeys.size(), 1u);
    EXPECT_EQ(Str(ap->networkKeys[0]), "correct horse battery");
    const auto* m7 = SettingsAs<M7ApSettingsRecord>(m_reg->master.notices[0].extra.get());
    ASSERT_NE(m7, nullptr);
    EXPECT_EQ(Str(m7->ssid), "FactorySSID");
    // The registrar acknowledged the access point's WSC_Done, then closed the exchange.
    EXPECT_TRUE(Eventually([&] { return m_reg->wire.Count(TT_EAP, true) == 1; }));
    std::lock_guard<std::mutex> g(m_reg->wire.lock);
    auto& sent = m_reg->wire.sent[TT_EAP];
    ASSERT_GE(sent.size(), 2u);
    const Bytes& ack = sent[sent.size() - 2];
    ASSERT_GE(ack.size(), 10u);
    EXPECT_EQ(Bytes(ack.begin() + 5, ack.begin() + 10), (Bytes{0x10, 0x22, 0x00, 0x01, 0x0D}));
    EXPECT_TRUE(sent.back().empty());
}

// A wrong PIN fails both sides and is counted once: two such sessions reach a limit of two.
TEST_F(StateMachines, WrongPinIsCountedOncePerSession) {
    SmDurations(1000, 3000, 10);          // the registrar's side ends by its watchdog
    Pair(false, "12345670", "12345679");  // differs in the second half
    Kick();
    ASSERT_GE(m_enr->master.WaitFor(SM_EVENT_FAILURE), 0);
    ASSERT_GE(m_reg->master.WaitFor(SM_EVENT_FAILURE), 0);
    EXPECT_EQ(m_enr->master.Count(SM_EVENT_SUCCESS), 0u);
    EXPECT_EQ(ApLockGetState(), AP_LOCK_OFF);

    Pair(false, "12345670", "02345670");  // differs in the first half
    Kick();
    ASSERT_GE(m_enr->master.WaitFor(SM_EVENT_FAILURE), 0);
    EXPECT_EQ(ApLockGetState(), AP_LOCK_TEMPORARY);
}

// The watchdog ends a session that went silent and keeps the password for the next one.
TEST_F(StateMachines, WatchdogAbortsAndRestartsWithTheSamePassword) {
    SmDurations(800, 3000, 10);
    Pair(false, "12345670", "12345670");
    m_reg->wire.Cut();  // the registrar's M2 is lost
    Kick();
    ASSERT_GE(m_reg->master.WaitFor(SM_EVENT_FAILURE), 0);
    EXPECT_EQ(m_reg->master.notices[0].peer, nullptr);
    EXPECT_EQ(m_reg->master.notices[0].mode, SM_ROLE_REGISTRAR);
    for (uint32 t : {TT_EAP, TT_IP, TT_UPNP_CP, TT_UPNP_DEV})
        EXPECT_TRUE(Eventually([&] { return m_reg->wire.Count(t, true) >= 1; })) << t;
    EXPECT_EQ(m_reg->sm->GetSessionStatus(), SESSION_NEW);
    ASSERT_GE(m_enr->master.WaitFor(SM_EVENT_FAILURE), 0);  // its own watchdog

    // Same machines, no new password: a second run succeeds.
    m_reg->wire.peer = m_enr->sm.get();
    Kick();
    EXPECT_GE(m_reg->master.WaitFor(SM_EVENT_SUCCESS), 0);
    EXPECT_GE(m_enr->master.WaitFor(SM_EVENT_SUCCESS), 0);
}

// No password: M2D, reported; the enrollee's timer ends its session when no M2 follows.
TEST_F(StateMachines, M2dThenSilenceEndsInTheTimersAbort) {
    SmDurations(5000, 300, 10);  // the watchdog stays out of it
    Pair(false, "12345670", "");
    Kick();
    int m2d = m_reg->master.WaitFor(SM_EVENT_M2D_SENT);
    ASSERT_GE(m2d, 0);
    ASSERT_NE(m_reg->master.notices[m2d].peer, nullptr);
    // No external registrar subscribed: the acknowledgement ends the registrar's session.
    ASSERT_GE(m_reg->master.WaitFor(SM_EVENT_FAILURE), 0);
    ASSERT_GE(m_enr->master.WaitFor(SM_EVENT_FAILURE, 2000), 0);
    // the timer's and the abort's
    EXPECT_TRUE(Eventually([&] { return m_enr->wire.Count(TT_EAP, true) >= 2; }));
    EXPECT_EQ(m_enr->master.Count(SM_EVENT_FAILURE), 1u);
    EXPECT_EQ(ApLockGetState(), AP_LOCK_OFF);  // nothing counted
}

// A timer armed in one session never aborts a later one.
TEST_F(StateMachines, StaleM2dTimerLeavesALaterSessionAlone) {
    SmDurations(5000, 300, 10);
    Pair(false, "12345670", "");
    m_reg->wire.Cut();
    Kick();
    // Hand the enrollee an M2D by hand, then start a new session at once.
    std::vector<Bytes> sent;
    for (int i = 0; i < 100 && sent.empty(); i++) {
        OsSleepMs(10);
        std::lock_guard<std::mutex> g(m_reg->wire.lock);
        sent = m_reg->wire.sent[TT_EAP];
    }
    ASSERT_FALSE(sent.empty());
    Bytes m2d(kStationMac, kStationMac + 17);
    m2d.insert(m2d.end(), sent[0].begin(), sent[0].end());
    Post(m_enr->sm.get(), MT_EAP_DATA, m2d);
    OsSleepMs(100);
    ASSERT_EQ(m_enr->sm->Start(nullptr, nullptr, nullptr, reinterpret_cast<const uint8*>("1"), 1),
              RES_SUCCESS);
    OsSleepMs(600);  // past the timer (300 ms)
    EXPECT_EQ(m_enr->master.Count(SM_EVENT_FAILURE), 0u);
    EXPECT_EQ(m_enr->sm->GetSessionStatus(), SESSION_NEW);
}

// The proxy of an access point: the enrollee's M1 goes to the UPnP device with the station's
// MAC text; an external registrar's message goes to the station only when it starts with
// the protocol's Version attribute.
TEST_F(StateMachines, ProxyRelaysBothWays) {
    m_fixture.reset(new regtest::CRegistration(false, "12345670", "12345670"));
    DeviceRecord ap{};
    regtest::FillAccessPoint(ap);
    Side<CRegistrarSM> proxy(&m_fixture->proto, &ap, m_infoLock, m_regKey.get());
    EXPECT_EQ(proxy.sm->Start(nullptr, 1, 0), RES_INVALID_PARAM);  // an AP must relay
    EXPECT_EQ(proxy.sm->Start(nullptr, 0, 0), RES_INVALID_PARAM);
    ASSERT_EQ(proxy.sm->Start(nullptr, 0, 1), RES_SUCCESS);

    CByteBuffer m1;
    ASSERT_EQ(m_fixture->Build(regtest::STEP_M1, m1), RES_SUCCESS);
    Bytes framed = MacOnly();
    framed.insert(framed.end(), m1.GetBuf(), m1.GetBuf() + m1.GetLength());
    Post(proxy.sm.get(), MT_EAP_DATA, framed);

    const Bytes fromEr = {0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x22, 0x00, 0x01, 0x05};
    const Bytes foreign = {0x10, 0x4A, 0x00, 0x01, 0x20, 0x10, 0x22, 0x00, 0x01, 0x05};
    Post(proxy.sm.get(), MT_UPNP_DEV_DATA, foreign);
    Post(proxy.sm.get(), MT_UPNP_DEV_DATA, fromEr);
    for (int i = 0; i < 200 && proxy.wire.Count(TT_EAP, false) == 0; i++) OsSleepMs(5);

    std::lock_guard<std::mutex> g(proxy.wire.lock);
    ASSERT_EQ(proxy.wire.sent[TT_UPNP_DEV].size(), 1u);
    EXPECT_EQ(proxy.wire.sent[TT_UPNP_DEV][0], Bytes(m1.GetBuf(), m1.GetBuf() + m1.GetLength()));
    EXPECT_EQ(proxy.wire.macs[TT_UPNP_DEV], kStationMac);
    ASSERT_EQ(proxy.wire.sent[TT_EAP].size(), 1u);
    EXPECT_EQ(proxy.wire.sent[TT_EAP][0], fromEr);
    EXPECT_TRUE(proxy.wire.sent[TT_UPNP_CP].empty());
}

// The value of the first attribute of a type in a message, or nothing.
Bytes Attribute(const Bytes& message, uint16 type) {
    for (size_t i = 0; i + 4 <= message.size();) {
        const uint16 t = uint16(message[i] << 8 | message[i + 1]);
        const size_t n = size_t(message[i + 2] << 8 | message[i + 3]);
        if (i + 4 + n > message.size()) break;
        if (t == type)
            return Bytes(message.begin() + long(i) + 4, message.begin() + long(i + 4 + n));
        i += 4 + n;
    }
    return Bytes();
}

// An access point's enrollee over the UPnP device answers an external registrar whose PIN
// proof or Authenticator fails with WSC_NACK and the configuration error, as the registrar
// waits for an answer to each message.
TEST_F(StateMachines, UpnpEnrolleeAnswersAFailedStepWithNack) {
    SmDurations(1000, 3000, 10);  // the registrar's side ends by its watchdog
    struct {
        const char* name;
        const char* registrarPin;
        bool tamperM4;
        uint16 configError;
    } cases[] = {
        {"first half wrong (M4)", "02345670", false, 18},
        {"second half wrong (M6)", "12345679", false, 18},
        {"M4's Authenticator flipped", "12345670", true, 2},
    };
    for (const auto& c : cases) {
        Pair(true, "12345670", c.registrarPin);
        m_enr->wire.carried = TT_UPNP_DEV;  // the enrollee answers held SOAP requests
        m_reg->wire.peerMsgType = MT_UPNP_DEV_DATA;
        if (c.tamperM4) {
            int carried = 0;
            m_reg->wire.tamper = [carried](Bytes& m) mutable {
                if (++carried == 2) m.back() ^= 0x01;  // M2, then M4
            };
        }
        Post(m_enr->sm.get(), MT_UPNP_DEV_DATA, Bytes());  // GetDeviceInfo
        ASSERT_GE(m_enr->master.WaitFor(SM_EVENT_FAILURE), 0) << c.name;
        std::lock_guard<std::mutex> g(m_enr->wire.lock);
        const std::vector<Bytes>& sent = m_enr->wire.sent[TT_UPNP_DEV];
        auto nack = std::find_if(sent.begin(), sent.end(), [](const Bytes& m) {
            return Attribute(m, WSC_ID_MSG_TYPE) == Bytes{WSC_MSG_NACK};
        });
        ASSERT_NE(nack, sent.end()) << c.name;
        EXPECT_EQ(Attribute(*nack, WSC_ID_CONFIG_ERROR),
                  (Bytes{uint8(c.configError >> 8), uint8(c.configError & 0xFF)}))
            << c.name;
        EXPECT_EQ(Attribute(*nack, WSC_ID_ENROLLEE_NONCE).size(), 16u);
    }
}

// A registrar that sends GetDeviceInfo in the middle of a session ends that session and gets
// the M1 of a fresh one at once.
TEST_F(StateMachines, UpnpRegistrarStartingOverGetsAFreshSession) {
    Pair(true, "12345670", "12345670");
    m_enr->wire.carried = TT_UPNP_DEV;
    m_reg->wire.peerMsgType = MT_UPNP_DEV_DATA;
    m_reg->wire.carryLimit = 1;  // M2 arrives, M4 never does
    Post(m_enr->sm.get(), MT_UPNP_DEV_DATA, Bytes());
    ASSERT_TRUE(Eventually([&] { return m_enr->wire.Count(TT_UPNP_DEV, false) == 2; }));  // M1, M3
    Post(m_enr->sm.get(), MT_UPNP_DEV_DATA, Bytes());
    ASSERT_GE(m_enr->master.WaitFor(SM_EVENT_FAILURE), 0);
    ASSERT_TRUE(Eventually([&] { return m_enr->wire.Count(TT_UPNP_DEV, false) == 3; }));
    std::lock_guard<std::mutex> g(m_enr->wire.lock);
    const std::vector<Bytes>& sent = m_enr->wire.sent[TT_UPNP_DEV];
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Attribute(sent[2], WSC_ID_MSG_TYPE), Bytes{WSC_MSG_M1});
    EXPECT_NE(Attribute(sent[2], WSC_ID_ENROLLEE_NONCE), Attribute(sent[0], WSC_ID_ENROLLEE_NONCE));
}

// The proxy-only access point answers GetDeviceInfo with its own M1, made afresh each time.
TEST_F(StateMachines, ProxyAnswersGetDeviceInfoWithTheAccessPointsM1) {
    m_fixture.reset(new regtest::CRegistration(false, "12345670", "12345670"));
    DeviceRecord ap{};
    regtest::FillAccessPoint(ap);
    Side<CRegistrarSM> proxy(&m_fixture->proto, &ap, m_infoLock, m_regKey.get());
    ASSERT_EQ(proxy.sm->Start(nullptr, 0, 1), RES_SUCCESS);
    Post(proxy.sm.get(), MT_UPNP_DEV_DATA, Bytes());
    Post(proxy.sm.get(), MT_UPNP_DEV_DATA, Bytes());
    ASSERT_TRUE(Eventually([&] { return proxy.wire.Count(TT_UPNP_DEV, false) == 2; }));
    std::lock_guard<std::mutex> g(proxy.wire.lock);
    const std::vector<Bytes>& sent = proxy.wire.sent[TT_UPNP_DEV];
    for (const Bytes& m1 : sent) {
        EXPECT_EQ(Attribute(m1, WSC_ID_MSG_TYPE), Bytes{WSC_MSG_M1});
        EXPECT_EQ(Attribute(m1, WSC_ID_UUID_E), Bytes(ap.uuid, ap.uuid + 16));
        EXPECT_EQ(Attribute(m1, WSC_ID_PUBLIC_KEY).size(), 192u);
    }
    EXPECT_NE(Attribute(sent[0], WSC_ID_ENROLLEE_NONCE), Attribute(sent[1], WSC_ID_ENROLLEE_NONCE));
    EXPECT_NE(Attribute(sent[0], WSC_ID_PUBLIC_KEY), Attribute(sent[1], WSC_ID_PUBLIC_KEY));
    EXPECT_TRUE(proxy.wire.sent[TT_EAP].empty());
}

TEST_F(StateMachines, CancelFlagAbortsInsteadOfProcessing) {
    Pair(false, "12345670", "12345670");
    g_cancelFlag = 1;
    Kick();
    ASSERT_GE(m_enr->master.WaitFor(SM_EVENT_FAILURE), 0);
    EXPECT_EQ(m_enr->wire.Count(TT_EAP, false), 0u);  // no M1 went out
    g_cancelFlag = 0;
}

TEST_F(StateMachines, ArgumentChecksAndMessagesBeforeStart) {
    SmDurations(200, 200, 10);
    m_fixture.reset(new regtest::CRegistration(false, "1", "1"));
    Side<CEnrolleeSM> idle(&m_fixture->proto, &m_fixture->enrolleeDev, m_infoLock, m_enrKey.get());
    EXPECT_EQ(idle.sm->SetMasterCallback(nullptr, &idle.master), RES_NO_CALLBACK);
    EXPECT_EQ(idle.sm->SetDeviceContext(nullptr, m_infoLock, m_enrKey.get()), RES_INVALID_PARAM);
    EXPECT_EQ(idle.sm->SetDeviceContext(&m_fixture->enrolleeDev, m_infoLock, nullptr),
              RES_INVALID_PARAM);
    // Without a protocol object or a router no machine is made, and the caller learns why.
    uint32 rc = RES_SUCCESS;
    EXPECT_EQ(CreateStateMachine<CEnrolleeSM>(nullptr, &idle.router, &rc), nullptr);
    EXPECT_EQ(rc, RES_INVALID_PARAM);
    rc = RES_SUCCESS;
    EXPECT_EQ(CreateStateMachine<CRegistrarSM>(&m_fixture->proto, nullptr, &rc), nullptr);
    EXPECT_EQ(rc, RES_INVALID_PARAM);
    Post(idle.sm.get(), MT_EAP_DATA, MacOnly());     // never started: refused, freed
    Post(idle.sm.get(), MT_WLAN_BEACON, MacOnly());  // not for a machine
    OsSleepMs(600);                                  // past a watchdog period
    EXPECT_EQ(idle.wire.Count(TT_EAP, false) + idle.wire.Count(TT_EAP, true), 0u);
    EXPECT_TRUE(idle.master.notices.empty());
}

namespace {
// The enrollee's sends on EAP so far.
std::vector<Bytes> EapSent(Side<CEnrolleeSM>& side) {
    std::lock_guard<std::mutex> g(side.wire.lock);
    return side.wire.sent[TT_EAP];
}
Bytes Framed(const Bytes& message) {
    Bytes b(17 + message.size());
    std::memcpy(b.data(), kStationMac, 17);
    if (!message.empty()) std::memcpy(b.data() + 17, message.data(), message.size());
    return b;
}
}  // namespace

// The AP setup lock counts guesses: a message that does not parse, or one of another
// session, ends the session without counting; only a registrar's PIN proof that fails does.
TEST_F(StateMachines, OnlyAFailedPinProofIsCounted) {
    ApLockSetTestCounter(1, nullptr);  // one counted failure locks
    regtest::CRegistration other(false, "12345670", "12345670");
    ASSERT_TRUE(other.Run(regtest::STEP_M1).Ok());
    CByteBuffer foreignM2;
    ASSERT_EQ(other.Build(regtest::STEP_M2, foreignM2), RES_SUCCESS);
    const struct {
        const char* name;
        Bytes message;
    } junk[] = {
        {"two bytes", {0xde, 0xad}},
        {"a bare M2 head", {0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x22, 0x00, 0x01, 0x05}},
        {"an M4 where M2 is due", {0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x22, 0x00, 0x01, 0x08}},
        {"another session's M2",
         Bytes(foreignM2.GetBuf(), foreignM2.GetBuf() + foreignM2.GetLength())},
    };
    Pair(false, "12345670", "12345670");
    m_enr->wire.Cut();  // the enrollee's messages reach no registrar
    size_t failures = 0;
    for (const auto& j : junk) {
        SCOPED_TRACE(j.name);
        const size_t sent = EapSent(*m_enr).size();
        Kick();
        ASSERT_TRUE(Eventually([&] { return EapSent(*m_enr).size() > sent; }));  // M1
        Post(m_enr->sm.get(), MT_EAP_DATA, Framed(j.message));
        ASSERT_TRUE(Eventually([&] { return m_enr->master.Count(SM_EVENT_FAILURE) > failures; }));
        failures = m_enr->master.Count(SM_EVENT_FAILURE);
        EXPECT_EQ(ApLockGetState(), AP_LOCK_OFF);
    }

    Pair(false, "12345670", "12345679");  // the registrar's R-Hash2 will not match
    Kick();
    ASSERT_GE(m_enr->master.WaitFor(SM_EVENT_FAILURE), 0);
    EXPECT_EQ(ApLockGetState(), AP_LOCK_TEMPORARY);
}

// The registrar starts again in the middle of a session (its station's new EAP identity, a
// new GetDeviceInfo): the session fails and a fresh one answers at once with M1, without
// closing the exchange, so the access point never stays unready.
TEST_F(StateMachines, AStartInTheMiddleOfASessionBeginsAFreshOne) {
    Pair(true, "12345670", "12345670");
    m_enr->wire.Cut();
    Kick();
    ASSERT_TRUE(Eventually([&] { return EapSent(*m_enr).size() == 1; }));
    Bytes m1 = EapSent(*m_enr)[0];
    CByteBuffer in(m1.data(), static_cast<uint32>(m1.size()));
    ASSERT_EQ(m_fixture->Process(regtest::STEP_M1, in), RES_SUCCESS);
    CByteBuffer m2;
    ASSERT_EQ(m_fixture->Build(regtest::STEP_M2, m2), RES_SUCCESS);
    Post(m_enr->sm.get(), MT_EAP_DATA, Framed(Bytes(m2.GetBuf(), m2.GetBuf() + m2.GetLength())));
    ASSERT_TRUE(Eventually([&] { return EapSent(*m_enr).size() == 2; }));  // M3

    Kick();  // the same station, MAC text only
    ASSERT_GE(m_enr->master.WaitFor(SM_EVENT_FAILURE), 0);
    ASSERT_TRUE(Eventually([&] { return EapSent(*m_enr).size() == 3; }));
    std::vector<Bytes> sent = EapSent(*m_enr);
    ASSERT_GE(sent[2].size(), 10u);
    EXPECT_EQ(sent[2][9], 0x04);  // a fresh M1
    EXPECT_NE(sent[2], m1);       // of a new session (new nonce)
    EXPECT_EQ(m_enr->wire.Count(TT_EAP, true), 0u);
    std::string mac;
    EXPECT_TRUE(m_enr->sm->SessionUnderWay(&mac));
    EXPECT_EQ(mac, kStationMac);
}

// Held after a success, the enrollee answers nothing until it is resumed; then a registrar's
// GetDeviceInfo gets a fresh M1.
TEST_F(StateMachines, HeldEnrolleeRefusesUntilResumed) {
    Pair(true, "12345670", "12345670");
    m_enr->sm->SetHoldAfterSuccess(true);
    Kick();
    ASSERT_GE(m_enr->master.WaitFor(SM_EVENT_SUCCESS), 0);
    Post(m_enr->sm.get(), MT_UPNP_DEV_DATA, Bytes());
    OsSleepMs(200);
    EXPECT_EQ(m_enr->wire.Count(TT_UPNP_DEV, false), 0u);
    EXPECT_FALSE(m_enr->sm->SessionUnderWay(nullptr));

    m_enr->sm->Resume();
    Post(m_enr->sm.get(), MT_UPNP_DEV_DATA, Bytes());
    ASSERT_TRUE(Eventually([&] { return m_enr->wire.Count(TT_UPNP_DEV, false) == 1; }));
    std::lock_guard<std::mutex> g(m_enr->wire.lock);
    EXPECT_EQ(m_enr->wire.sent[TT_UPNP_DEV][0][9], 0x04);
}
