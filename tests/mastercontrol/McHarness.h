#pragma once
// The master control with fake transports (a real WLAN relay transport on a loopback port of
// the test's own), a recording driver request, host paths in a temporary directory, and
// peers built on the real state machines for the other side of a registration.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "aplock/ApLock.h"
#include "common/TestDurations.h"
#include "inc/WscError.h"
#include "mastercontrol/MC.h"
#include "mastercontrol/McConfig.h"
#include "platform/FakeDriverRequest.h"
#include "platform/FakeNetIf.h"
#include "platform/HostPaths.h"
#include "regprot/RegHarness.h"
#include "statemachine/EnrolleeSM.h"
#include "statemachine/RegistrarSM.h"
#include "support/TestFiles.h"
#include "transport/InbWlan.h"
#include "transport/LocalRelaySocket.h"
#include "transport/TransportRouter.h"

namespace mctest {

using Bytes = std::vector<uint8>;
const char kStationMac[] = "02:11:22:33:44:e0";
const uint8 kApMac[6] = {0x02, 0x00, 0x00, 0xaa, 0xbb, 0xcc};

inline bool Eventually(const std::function<bool()>& cond, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

// What the fake transports saw, and the peer that EAP sends reach.
struct Wire {
    std::mutex lock;
    std::vector<std::string> events;  // "start 2", "stop 8", "start request 2", in order
    std::map<uint32, std::vector<Bytes>> sent;
    std::set<uint32> failInit;
    CStateMachine* eapPeer = nullptr;   // gets every non-empty EAP send behind the MAC text
    CStateMachine* upnpPeer = nullptr;  // likewise for the UPnP device's sends
    // Runs on the sending thread after each non-empty UPnP device send.
    std::function<void(const Bytes&)> onUpnpSend;
    std::map<uint32, Bytes> ufdFiles;  // by file kind
    std::vector<std::pair<uint32, Bytes>> ufdWrites;
    std::vector<std::pair<uint32, Bytes>> ufdReadNames;  // kind, name bytes (6)

    // Sends post to a peer under the lock, so once these return no send reaches the old one.
    void SetEapPeer(CStateMachine* peer) {
        std::lock_guard<std::mutex> g(lock);
        eapPeer = peer;
    }
    void SetUpnpPeer(CStateMachine* peer) {
        std::lock_guard<std::mutex> g(lock);
        upnpPeer = peer;
    }
    void Event(const std::string& e) {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(e);
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
    bool Started(uint32 type) {
        std::lock_guard<std::mutex> g(lock);
        for (auto& e : events)
            if (e == "start " + std::to_string(type)) return true;
        return false;
    }
    std::vector<uint32> StartOrder() {
        std::lock_guard<std::mutex> g(lock);
        std::vector<uint32> out;
        for (auto& e : events)
            if (e.compare(0, 6, "start ") == 0) out.push_back(std::stoul(e.substr(6)));
        return out;
    }
};

class CFakeTransport : public CTransportBase {
public:
    CFakeTransport(Wire* wire, uint32 type) : m_wire(wire), m_type(type) {}
    uint32 Init() override {
        {
            std::lock_guard<std::mutex> g(m_wire->lock);
            if (m_wire->failInit.count(m_type)) return RES_SYSTEM_ERROR;
        }
        m_initialised = 1;
        return RES_SUCCESS;
    }
    uint32 StartMonitor() override {
        m_wire->Event("start " + std::to_string(m_type));
        return RES_SUCCESS;
    }
    uint32 StopMonitor() override {
        m_wire->Event("stop " + std::to_string(m_type));
        return RES_SUCCESS;
    }
    uint32 ReadData(uint8*, uint32*) override { return RES_NOT_IMPLEMENTED; }
    // Recorded; answered as a transport without one would.
    uint32 SendStartRequest() override {
        m_wire->Event("start request " + std::to_string(m_type));
        return RES_INVALID_PARAM;
    }
    uint32 Deinit() override {
        m_initialised = 0;
        return RES_SUCCESS;
    }
    uint32 SendData(const uint8* data, uint32 length, const char*) override {
        {
            std::lock_guard<std::mutex> g(m_wire->lock);
            m_wire->sent[m_type].push_back(data ? Bytes(data, data + length) : Bytes());
        }
        if (m_type == TT_UPNP_DEV && length && m_wire->onUpnpSend)
            m_wire->onUpnpSend(Bytes(data, data + length));
        // The post stays under the lock: once a peer is unset, it may be freed.
        std::lock_guard<std::mutex> g(m_wire->lock);
        CStateMachine* peer = m_type == TT_EAP        ? m_wire->eapPeer
                              : m_type == TT_UPNP_DEV ? m_wire->upnpPeer
                                                      : nullptr;
        if (peer && length) {
            Bytes framed(kStationMac, kStationMac + 17);
            framed.insert(framed.end(), data, data + length);
            CStateMachine::PostToSm(TransportMsgCreate(MT_EAP_DATA, framed.data(), framed.size()),
                                    peer);
        }
        return RES_SUCCESS;
    }
    uint32 ReadOobData(uint32 kind, const uint8* name, CByteBuffer& out) override {
        std::lock_guard<std::mutex> g(m_wire->lock);
        m_wire->ufdReadNames.emplace_back(kind, name ? Bytes(name, name + 6) : Bytes());
        auto it = m_wire->ufdFiles.find(kind);
        if (it == m_wire->ufdFiles.end()) return RES_UFD_READ_ERROR;
        out.Append(it->second.size(), it->second.data());
        return RES_SUCCESS;
    }
    uint32 WriteOobData(uint32 kind, const uint8*, CByteBuffer& in) override {
        std::lock_guard<std::mutex> g(m_wire->lock);
        Bytes b(in.GetBuf(), in.GetBuf() + in.GetLength());
        m_wire->ufdWrites.emplace_back(kind, b);
        if (!b.empty()) m_wire->ufdFiles[kind] = b;
        return RES_SUCCESS;
    }
    // A message as the transport's peer would deliver it.
    void Inject(uint32 type, const Bytes& data) {
        Deliver(TransportMsgCreate(type, data.data(), static_cast<uint32>(data.size())));
    }

private:
    Wire* m_wire;
    uint32 m_type;
};

// The real WLAN relay transport, its monitor start and stop recorded.
class CRecordedWlan : public CInbWlan {
public:
    CRecordedWlan(Wire* wire, uint16 relayPort) : CInbWlan(0, relayPort), m_wire(wire) {}
    uint32 StartMonitor() override {
        m_wire->Event("start 3");
        return CInbWlan::StartMonitor();
    }
    uint32 StopMonitor() override {
        m_wire->Event("stop 3");
        return CInbWlan::StopMonitor();
    }

private:
    Wire* m_wire;
};

// The relay's side of the WLAN socket: the element bodies the MC published.
class CRelay {
public:
    CRelay() { m_socket = LocalRelaySocketOpen(0, &m_port); }
    ~CRelay() {
        if (m_socket >= 0) close(m_socket);
    }
    uint16 Port() const { return m_port; }
    // The next frame of `frameType` (1 beacon, 3 probe response): the body after the
    // vendor element's head; false after `ms` without one.
    bool Next(uint8 frameType, Bytes* body, int ms = 3000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0) return false;
            struct pollfd p = {m_socket, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) return false;
            uint8 buf[2048];
            ssize_t n = recv(m_socket, buf, sizeof(buf), 0);
            if (n < 11 || buf[0] != frameType) continue;
            body->assign(buf + 11, buf + n);  // frame head 5, element head 6
            return true;
        }
    }
    void Drain() {
        Bytes b;
        while (Next(1, &b, 50) || Next(3, &b, 0)) {
        }
    }

private:
    int m_socket = -1;
    uint16 m_port = 0;
};

struct AppMsg {
    uint32 type;
    Bytes block;  // the whole block, header included
    // The vector's heap storage is aligned for the header.
    const TransportMsg* Msg() const {
        return static_cast<const TransportMsg*>(static_cast<const void*>(block.data()));
    }
};

// The application's end: every message the MC hands its main callback.
struct App {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<AppMsg> msgs;

    static uint32 Callback(void* message, void* cookie) {
        auto* self = static_cast<App*>(cookie);
        auto* msg = static_cast<TransportMsg*>(message);
        {
            std::lock_guard<std::mutex> g(self->lock);
            const uint8* p = reinterpret_cast<const uint8*>(msg);
            self->msgs.push_back(
                AppMsg{msg->type, Bytes(p, p + TRANSPORT_MSG_HEADER + msg->length)});
        }
        self->cv.notify_all();
        TransportMsgFree(msg);
        return RES_SUCCESS;
    }
    size_t Count(uint32 type) {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (auto& m : msgs) n += m.type == type;
        return n;
    }
    bool WaitFor(uint32 type, size_t count = 1, int ms = 5000) {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] {
            size_t n = 0;
            for (auto& m : msgs) n += m.type == type;
            return n >= count;
        });
    }
    AppMsg Last(uint32 type) {
        std::lock_guard<std::mutex> g(lock);
        for (auto it = msgs.rbegin(); it != msgs.rend(); ++it)
            if (it->type == type) return *it;
        return AppMsg{0xFFFFFFFF, Bytes(TRANSPORT_MSG_HEADER, 0xFF)};
    }
    std::vector<uint32> Types() {
        std::lock_guard<std::mutex> g(lock);
        std::vector<uint32> out;
        for (auto& m : msgs) out.push_back(m.type);
        return out;
    }
};

// A configuration for the mode; extra lines are appended (a later key wins).
inline std::string ConfigText(uint32 mode, const std::string& extra = "") {
    return ApConfigText(mode, false, "apassphrase1") + extra;
}

// One peer of the MC over EAP: a machine with a router of its own whose EAP sends arrive at
// the MC's EAP transport as the relay would deliver them.
template <typename SM>
struct Peer {
    Wire wire;
    CFakeTransport* mcEap = nullptr;   // where this peer's sends go
    CFakeTransport* mcUpnp = nullptr;  // or, as a registrar on UPnP, there (no MAC text)
    CTransportRouter router{[this](uint32 type) -> std::unique_ptr<CTransportBase> {
        return std::unique_ptr<CTransportBase>(new CPeerTransport(this, type));
    }};
    std::unique_ptr<SM> sm;
    std::mutex lock;
    std::vector<uint32> events;
    SettingsPtr lastExtra;
    WscLock infoLock = nullptr;
    DhKeyPtr key;

    struct CPeerTransport : CFakeTransport {
        CPeerTransport(Peer* p, uint32 type) : CFakeTransport(&p->wire, type), peer(p), t(type) {}
        uint32 SendData(const uint8* data, uint32 length, const char* mac) override {
            if (t == TT_EAP && peer->mcUpnp && data && length)
                peer->mcUpnp->Inject(MT_UPNP_DEV_DATA, Bytes(data, data + length));
            if (t == TT_EAP && peer->mcEap && data && length) {
                Bytes framed(kStationMac, kStationMac + 17);
                framed.insert(framed.end(), data, data + length);
                peer->mcEap->Inject(MT_EAP_DATA, framed);
            }
            return CFakeTransport::SendData(data, length, mac);
        }
        Peer* peer;
        uint32 t;
    };

    static uint32 Post(void* message, void* cookie) {
        auto* self = static_cast<Peer*>(cookie);
        auto* msg = static_cast<TransportMsg*>(message);
        SmNotification n;
        if (SmNotificationRead(msg, &n)) {
            std::lock_guard<std::mutex> g(self->lock);
            self->events.push_back(n.event);
            self->lastExtra.reset(n.extra);
            delete n.peer;
        }
        TransportMsgFree(msg);
        return RES_SUCCESS;
    }
    Peer(CRegProt* proto, DeviceRecord* local) {
        OsLockCreate(&infoLock);
        CByteBuffer pub;
        CRegProt::MakeDhKeyPair(key, pub);
        router.Init();
        for (uint32 t : {TT_EAP, TT_IP, TT_UPNP_CP, TT_UPNP_DEV}) router.StartTransport(t);
        sm = CreateStateMachine<SM>(proto, &router);
        sm->SetMasterCallback(Post, this);
        sm->SetDeviceContext(local, infoLock, key.get());
    }
    ~Peer() {
        sm.reset();
        router.Deinit();
        OsLockDestroy(infoLock);
    }
    size_t Count(uint32 event) {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (uint32 e : events) n += e == event;
        return n;
    }
};

class McTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_tmp.Path().empty());
        m_dir = m_tmp.Path();
        m_saved = HostPaths();
        HostPaths().wscConfig = m_dir + "/wsc_config.txt";
        HostPaths().wscConfigDefault = m_dir + "/default_wsc_config.txt";
        HostPaths().apLockFile = m_dir + "/wps_ap_lock.txt";
        HostPaths().wpsStatus = m_dir + "/wps_status.txt";
        HostPaths().wpsSuccess = m_dir + "/wps_success.txt";
        HostPaths().devicePinFile = m_dir + "/wps_device_pin.txt";
        m_oldNetIf = SetPlatformNetIf(&m_netIf);
        m_oldDriver = SetPlatformDriverRequest(&m_driver);
        m_durations.Set(Duration::SessionWatchdog, 500);
        m_durations.Set(Duration::M2dWait, 500);
        m_durations.Set(Duration::M2dPause, 10);
        m_durations.Set(Duration::WalkTime, 3000);
        for (Duration d : {Duration::Mode5Pause, Duration::WlanPause, Duration::WalkStartPause,
                           Duration::McShortPause})
            m_durations.Set(d, 0);
        ApLockSetState(AP_LOCK_OFF);
        ApLockClearFailures();
        g_cancelFlag = 0;
        g_externalRegistrarCount = 0;
        g_sessionDeadline = 0;
    }
    void TearDown() override {
        if (m_mc) {
            m_mc->Deinit();
            m_mc.reset();
        }
        SetPlatformDriverRequest(m_oldDriver);
        SetPlatformNetIf(m_oldNetIf);
        HostPaths() = m_saved;
        ApLockSetState(AP_LOCK_OFF);
        g_cancelFlag = 0;
    }

    TransportFactory Factory() {
        return [this](uint32 type) -> std::unique_ptr<CTransportBase> {
            std::lock_guard<std::mutex> g(m_wire.lock);
            if (type == TT_WLAN && !m_wire.failInit.count(TT_WLAN))
                return std::unique_ptr<CTransportBase>(new CRecordedWlan(&m_wire, m_relay.Port()));
            auto* t = new CFakeTransport(&m_wire, type);
            m_fakes[type] = t;
            return std::unique_ptr<CTransportBase>(t);
        };
    }
    void MakeMc() {
        m_mc.reset(new MC(Factory()));
        ASSERT_EQ(m_mc->Init(App::Callback, &m_app), RES_SUCCESS);
    }
    uint32 Start(uint32 mode, const std::string& extra = "") {
        WriteFile(HostPaths().wscConfig, ConfigText(mode, extra));
        if (!m_mc) MakeMc();
        return m_mc->StartStack();
    }
    CFakeTransport* Fake(uint32 type) {
        std::lock_guard<std::mutex> g(m_wire.lock);
        auto it = m_fakes.find(type);
        return it == m_fakes.end() ? nullptr : it->second;
    }
    void Post(uint32 type, const Bytes& data) {
        MC::PostToMc(TransportMsgCreate(type, data.data(), static_cast<uint32>(data.size())),
                     nullptr);
    }
    // Every message queued so far (through the router too) has been handled by the MC thread.
    void Drain() {
        size_t before = m_app.Count(AM_PEER_TEXT);
        Bytes text = {'x', 0};
        if (CFakeTransport* ufd = Fake(TT_UFD))
            ufd->Inject(MT_PEER_STRING, text);
        else if (CFakeTransport* eap = Fake(TT_EAP))
            eap->Inject(MT_PEER_STRING, text);
        else
            Post(MT_PEER_STRING, text);
        ASSERT_TRUE(m_app.WaitFor(AM_PEER_TEXT, before + 1));
    }
    std::string Status() { return ReadFile(HostPaths().wpsStatus); }
    // In a forked child only (EXPECT_EXIT): no new thread can be had until ThreadsAgain. Root
    // is never held to a process limit, so the child goes on as an ordinary user who owns the
    // fixture's directory.
    bool NoThreadsFromHere() {
        const uid_t nobody = 65534;
        if (getrlimit(RLIMIT_NPROC, &m_nproc) != 0) return false;
        rlimit none = {0, m_nproc.rlim_max};
        WscThread probe = 0;
        auto idle = [](void*) -> void* { return nullptr; };
        return chown(m_dir.c_str(), nobody, nobody) == 0 && setrlimit(RLIMIT_NPROC, &none) == 0 &&
               setresuid(nobody, nobody, nobody) == 0 &&
               OsThreadCreate(&probe, idle, nullptr, kOsStackSmall) != RES_SUCCESS;
    }
    bool ThreadsAgain() { return setrlimit(RLIMIT_NPROC, &m_nproc) == 0; }

    CTempDir m_tmp{"mctest"};    // first in, last out: everything else is gone before it
    CTestDurations m_durations;  // outlives the master control
    std::string m_dir;
    rlimit m_nproc = {};
    HostPathTable m_saved;
    CFakeNetIf m_netIf{kApMac};
    CNetIf* m_oldNetIf = nullptr;
    CFakeDriverRequest m_driver;
    CDriverRequest* m_oldDriver = nullptr;
    Wire m_wire;
    std::map<uint32, CFakeTransport*> m_fakes;
    CRelay m_relay;
    App m_app;
    std::unique_ptr<MC> m_mc;
};

// The attributes of an element body, in order.
inline std::vector<std::pair<uint16, Bytes>> Attrs(const Bytes& body) {
    std::vector<std::pair<uint16, Bytes>> out;
    size_t i = 0;
    while (i + 4 <= body.size()) {
        uint16 t = static_cast<uint16>(body[i] << 8 | body[i + 1]);
        uint16 l = static_cast<uint16>(body[i + 2] << 8 | body[i + 3]);
        if (i + 4 + l > body.size()) break;
        out.emplace_back(t, Bytes(body.begin() + i + 4, body.begin() + i + 4 + l));
        i += 4 + l;
    }
    return out;
}

inline Bytes Tlv(uint16 type, const Bytes& v) {
    Bytes b = {static_cast<uint8>(type >> 8), static_cast<uint8>(type),
               static_cast<uint8>(v.size() >> 8), static_cast<uint8>(v.size())};
    b.insert(b.end(), v.begin(), v.end());
    return b;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace mctest
