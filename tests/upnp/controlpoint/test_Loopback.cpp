// The control point and its transport against a fake WFADevice over loopback. SSDP needs port
// 1900, so every case runs in a forked child inside a private network namespace.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "FakeWfaDevice.h"
#include "common/TestDurations.h"
#include "inc/WscError.h"
#include "transport/TransportRouter.h"
#include "upnp/controlpoint/InbUPnPCp.h"
#include "upnp/controlpoint/WfaControlPoint.h"

namespace {

using cptest::CFakeDevice;

const char kUdn[] = "08090a2c-1e43-b58f-2511-5eeba2a30bfa";

void RunInNamespace(int (*body)()) {
    const int rc = kittest::RunInNetNamespace(nullptr, body);
    if (rc == -1) GTEST_SKIP() << "needs root for a private network namespace";
    EXPECT_EQ(rc, 0) << "failed at line " << rc << " (see stderr)";
}

struct CDelivered;
CDelivered* g_delivered = nullptr;

// The messages the transport hands the state machines during one scenario; it is the
// capture's target from its construction until it leaves scope, early returns included.
struct CDelivered {
    CDelivered() { g_delivered = this; }
    ~CDelivered() { g_delivered = nullptr; }
    CDelivered(const CDelivered&) = delete;
    CDelivered& operator=(const CDelivered&) = delete;
    kittest::CWaitable state;
    std::vector<std::string> messages;
};

uint32 Capture(void* message, void*) {
    TransportMsg* msg = static_cast<TransportMsg*>(message);
    if (msg->type == MT_UPNP_CP_DATA && g_delivered) {
        std::string data(reinterpret_cast<const char*>(TransportMsgData(msg)), msg->length);
        g_delivered->state.Update([&] { g_delivered->messages.push_back(data); });
    }
    TransportMsgFree(message);
    return RES_SUCCESS;
}

bool WaitMessages(size_t n) {
    return g_delivered->state.WaitUntil([&] { return g_delivered->messages.size() >= n; });
}

std::string Message(size_t i) {
    std::lock_guard<std::mutex> g(g_delivered->state.Mutex());
    return i < g_delivered->messages.size() ? g_delivered->messages[i] : "<none>";
}

std::string Element(const std::string& body, const std::string& name) {
    const size_t a = body.find("<" + name + ">");
    const size_t b = body.find("</" + name + ">");
    if (a == std::string::npos || b == std::string::npos) return "<absent>";
    return body.substr(a + name.size() + 2, b - a - name.size() - 2);
}

// Announces the device until the control point has subscribed to its service.
bool Discover(CFakeDevice& device, const std::string& udn, int maxAge = 1800) {
    for (int i = 0; i < 50; ++i) {
        cptest::SendSsdp(cptest::Alive(udn, device.Location(), maxAge));
        if (device.WaitFor("SUBSCRIBE", "", 1, 200)) return true;
    }
    return false;
}

int TransportRoad() {
    CDelivered delivered;
    CFakeDevice device(kUdn);
    CInbUPnPCp transport;
    transport.SetCallback(Capture, nullptr);
    CP_CHECK(transport.SendData(reinterpret_cast<const uint8*>("x"), 1, nullptr) == RES_SUCCESS);
    CP_CHECK(transport.Init() == RES_SUCCESS);
    CP_CHECK(transport.StartMonitor() == RES_SUCCESS);
    CP_CHECK(transport.StartMonitor() == RES_SUCCESS);  // no second loop
    CP_CHECK(Discover(device, kUdn));
    CP_CHECK(device.Count("GET", "/desc.xml") == 1);
    CP_CHECK(device.Count("GET", "/WFAWLANConfig/scpd.xml") == 1);
    cptest::SRequest sub = device.Last("SUBSCRIBE");
    CP_CHECK(sub.path == "/WFAWLANConfig/event");
    CP_CHECK(sub.headers["nt"] == "upnp:event");
    CP_CHECK(sub.headers["timeout"] == "Second-180");
    CP_CHECK(sub.headers["user-agent"] == "POSIX UPnP/1.0 Trevo Loomweaver/1.0.2126");
    const std::string callback = sub.headers["callback"];
    const uint16_t port = cptest::CallbackPort(callback);
    CP_CHECK(callback == "<http://127.0.0.1:" + std::to_string(port) + "/WFAWLANConfig/event>");

    // The answer to the subscription is in once its SID is known.
    WfaControlPoint* cp = transport.ControlPoint();
    CP_CHECK(cptest::PollUntil([&] {
        DictionaryLock(cp->sidTable);
        const bool known = DictionaryHasKey(cp->sidTable, "uuid:sid-0001", 13) != 0;
        DictionaryUnlock(cp->sidTable);
        return known;
    }));

    // The initial event of the first subscription carries the device's own WLANEvent: dropped.
    const std::string mac = "02:5C:31:A8:7E:D4";
    CP_CHECK(cptest::Notify(port, "/WFAWLANConfig/event", "uuid:sid-0001",
                            cptest::WlanEventBody("\x02" + mac + "initial-ack")) ==
             "HTTP/1.1 200 OK");
    const std::string station = "02:5A:00:00:00:07";
    CP_CHECK(cptest::Notify(port, "/WFAWLANConfig/event", "uuid:sid-0001",
                            cptest::WlanEventBody("\x02" + station + "enrollee-M1")) ==
             "HTTP/1.1 200 OK");
    CP_CHECK(WaitMessages(1));
    CP_CHECK(Message(0) == "enrollee-M1");
    // A stranger's notification, or one from elsewhere than the device, is refused.
    CP_CHECK(cptest::Notify(port, "/x", "uuid:unknown",
                            cptest::WlanEventBody("\x02" + mac + "z")) == "HTTP/1.1 412 Failed");
    CP_CHECK(cptest::Notify(port, "/WFAWLANConfig/event", "uuid:sid-0001",
                            cptest::WlanEventBody("\x02" + mac + "spoofed"),
                            "127.0.0.2") == "HTTP/1.1 412 Failed");

    // The reply to a relayed message goes out as PutWLANResponse to the enrollee's MAC text.
    CP_CHECK(transport.SendData(reinterpret_cast<const uint8*>("registrar-M2"), 12, mac.c_str()) ==
             RES_SUCCESS);
    CP_CHECK(device.WaitFor("POST", "/WFAWLANConfig/control", 1));
    cptest::SRequest put = device.Last("POST");
    CP_CHECK(put.headers["soapaction"] ==
             "\"urn:schemas-wifialliance-org:service:WFAWLANConfig:1#PutWLANResponse\"");
    CP_CHECK(put.headers["content-length"] == std::to_string(put.body.size()));
    CP_CHECK(Element(put.body, "NewMessage") == cptest::Base64("registrar-M2"));
    CP_CHECK(Element(put.body, "NewWLANEventType") == "2");
    CP_CHECK(Element(put.body, "NewWLANEventMAC") == station);

    // GetDeviceInfo: its answer is delivered, and the next send is a PutMessage.
    CP_CHECK(cptest::Notify(port, "/WFAWLANConfig/event", "uuid:sid-0001",
                            cptest::WlanEventBody(std::string("\x01", 1) + mac + "other-type")) ==
             "HTTP/1.1 200 OK");
    CP_CHECK(transport.SendGetDeviceInfo() == RES_SUCCESS);
    CP_CHECK(WaitMessages(2));
    CP_CHECK(Message(1) == "device-info-M1");
    cptest::SRequest info = device.Last("POST");
    CP_CHECK(info.body.find("<u:GetDeviceInfo xmlns:u=\"urn:schemas-wifialliance-org:service:"
                            "WFAWLANConfig:1\"></u:GetDeviceInfo>") != std::string::npos);
    CP_CHECK(transport.SendData(reinterpret_cast<const uint8*>("registrar-M2b"), 13, nullptr) ==
             RES_SUCCESS);
    CP_CHECK(WaitMessages(3));
    CP_CHECK(Message(2) == "out-message-M3");
    cptest::SRequest pm = device.Last("POST");
    CP_CHECK(pm.headers["soapaction"].find("#PutMessage\"") != std::string::npos);
    CP_CHECK(Element(pm.body, "NewInMessage") == cptest::Base64("registrar-M2b"));
    CP_CHECK(transport.SendSetSelectedRegistrar(reinterpret_cast<const uint8*>("sr"), 2) ==
             RES_SUCCESS);
    CP_CHECK(device.WaitFor("POST", "/WFAWLANConfig/control", 4));
    CP_CHECK(device.Last("POST").headers["soapaction"].find("#SetSelectedRegistrar\"") !=
             std::string::npos);
    CP_CHECK(transport.SendData(nullptr, 0, nullptr) == RES_INVALID_PARAM);
    CP_CHECK(transport.SendSetSelectedRegistrar(nullptr, 0) == RES_INVALID_PARAM);

    // After a byebye the transport has no peer: sends still succeed and send nothing.
    cptest::SendSsdp(cptest::Byebye(kUdn));
    CP_CHECK(cptest::PollUntil([&] { return WfaCpGetDeviceByUdn(cp, kUdn) == nullptr; }));
    const size_t posts = device.Count("POST");
    CP_CHECK(transport.SendData(reinterpret_cast<const uint8*>("late"), 4, nullptr) == RES_SUCCESS);
    CP_CHECK(transport.SendGetDeviceInfo() == RES_SUCCESS);
    CP_CHECK(!device.WaitFor("POST", "", posts + 1, 300));

    CP_CHECK(transport.StopMonitor() == RES_SUCCESS);
    CP_CHECK(transport.Deinit() == RES_SUCCESS);
    CP_CHECK(transport.StartMonitor() == RES_NOT_INITIALIZED);
    return 0;
}

TEST(CpLoopback, TransportRelaysEventsAndAnswers) {
    RunInNamespace(TransportRoad);
}

// A raw exchange with the event server: sends text, reads until want or the close.
std::string Exchange(int fd, const std::string& text, const std::string& want) {
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string in;
    char buf[512];
    while (in.find(want) == std::string::npos) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
    }
    return in;
}

int Connect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in to = kittest::Ipv4("127.0.0.1", port);
    struct timeval tv {
        5, 0
    };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int RenewalAndExpect() {
    CDelivered delivered;
    // "Second-4" renews after 100 ms.
    CTestDurations durations{{Duration::UpnpCpSecond, 50}, {Duration::CpMinRenewal, 10}};
    CFakeDevice device("dev-renew");
    device.m_timeout = "Second-4";
    device.m_laterSid = "uuid:sid-other";  // a renewal answered with a new identifier
    CInbUPnPCp transport;
    transport.SetCallback(Capture, nullptr);
    CP_CHECK(transport.Init() == RES_SUCCESS);
    CP_CHECK(transport.StartMonitor() == RES_SUCCESS);
    CP_CHECK(Discover(device, "dev-renew"));
    const uint16_t port = cptest::CallbackPort(device.Last("SUBSCRIBE").headers["callback"]);
    CP_CHECK(device.WaitFor("SUBSCRIBE", "", 3));
    cptest::SRequest renew = device.Last("SUBSCRIBE");
    CP_CHECK(renew.headers["sid"] == "uuid:sid-0001");
    CP_CHECK(renew.headers["timeout"] == "Second-180");
    CP_CHECK(renew.headers.count("nt") == 0);
    CP_CHECK(renew.headers.count("callback") == 0);
    // The first identifier stays the one that counts.
    const std::string body = cptest::WlanEventBody("x");
    CP_CHECK(cptest::Notify(port, "/e", "uuid:sid-0001", body) == "HTTP/1.1 200 OK");
    CP_CHECK(cptest::Notify(port, "/e", "uuid:sid-other", body) == "HTTP/1.1 412 Failed");

    // A sender that asks first gets its go-ahead before the body; any other expectation is
    // refused and the connection closed.
    int fd = Connect(port);
    CP_CHECK(fd >= 0);
    const std::string head =
        "NOTIFY /e HTTP/1.1\r\nHOST: 127.0.0.1\r\nSID: uuid:sid-0001\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n";
    std::string in = Exchange(fd, head + "Expect: 100-continue\r\n\r\n", "\r\n\r\n");
    CP_CHECK(in.find("HTTP/1.1 100 Continue\r\n\r\n") == 0);
    in = Exchange(fd, body, "Content-Length: 0\r\n\r\n");
    CP_CHECK(in.find("HTTP/1.1 200 OK\r\n") == 0);
    close(fd);
    fd = Connect(port);
    CP_CHECK(fd >= 0);
    in = Exchange(fd, head + "Expect: something-else\r\n\r\n", "never");
    CP_CHECK(in == "HTTP/1.1 417 Expectation Failed\r\n\r\n");
    close(fd);

    CP_CHECK(transport.Deinit() == RES_SUCCESS);  // stops the loop as well
    return 0;
}

TEST(CpLoopback, RenewalKeepsTheFirstSidAndExpectIsAnswered) {
    RunInNamespace(RenewalAndExpect);
}

// Two access points: the transport talks to the one reported last. A byebye counts only from
// the host the device was found at, and the removal of the other access point leaves the peer.
int TwoAccessPoints() {
    CDelivered delivered;
    CFakeDevice first("ap-first");
    CFakeDevice second("ap-second");
    CInbUPnPCp transport;
    transport.SetCallback(Capture, nullptr);
    CP_CHECK(transport.Init() == RES_SUCCESS);
    CP_CHECK(transport.StartMonitor() == RES_SUCCESS);
    CP_CHECK(Discover(first, "ap-first"));
    CP_CHECK(Discover(second, "ap-second"));
    CP_CHECK(transport.SendGetDeviceInfo() == RES_SUCCESS);
    CP_CHECK(WaitMessages(1));
    CP_CHECK(second.Count("POST") == 1);
    CP_CHECK(first.Count("POST") == 0);
    WfaControlPoint* cp = transport.ControlPoint();

    // Another host says the peer is gone: nothing changes.
    cptest::SendSsdp(cptest::Byebye("ap-second"), "127.0.0.2");
    cptest::SendSsdp(cptest::Byebye("ap-first"), "127.0.0.2");
    CP_CHECK(transport.SendGetDeviceInfo() == RES_SUCCESS);
    CP_CHECK(WaitMessages(2));
    CP_CHECK(second.Count("POST") == 2);
    CP_CHECK(WfaCpGetDeviceByUdn(cp, "ap-first") != nullptr);

    // The other access point leaves: the peer stays.
    cptest::SendSsdp(cptest::Byebye("ap-first"));
    CP_CHECK(cptest::PollUntil([&] { return WfaCpGetDeviceByUdn(cp, "ap-first") == nullptr; }));
    CP_CHECK(transport.SendGetDeviceInfo() == RES_SUCCESS);
    CP_CHECK(WaitMessages(3));
    CP_CHECK(second.Count("POST") == 3);

    // The peer leaves: no peer.
    cptest::SendSsdp(cptest::Byebye("ap-second"));
    CP_CHECK(cptest::PollUntil([&] { return WfaCpGetDeviceByUdn(cp, "ap-second") == nullptr; }));
    CP_CHECK(transport.SendGetDeviceInfo() == RES_SUCCESS);
    CP_CHECK(!second.WaitFor("POST", "", 4, 300));
    CP_CHECK(first.Count("POST") == 0);
    CP_CHECK(transport.Deinit() == RES_SUCCESS);
    return 0;
}

TEST(CpLoopback, TheAccessPointReportedLastIsThePeer) {
    RunInNamespace(TwoAccessPoints);
}

// An access point that answers with nothing: empty out-arguments are no messages for the
// registrar, and a subscription answered without a SID is made anew, never renewed with an
// empty one.
int EmptyAnswers() {
    CDelivered delivered;
    // "Second-4" renews after 100 ms.
    CTestDurations durations{{Duration::UpnpCpSecond, 50}, {Duration::CpMinRenewal, 10}};
    CFakeDevice device("ap-empty");
    device.m_sid = "";
    device.m_laterSid = "uuid:sid-late";
    device.m_timeout = "Second-4";
    device.m_deviceInfo = "";
    device.m_emptyOutMessages = 1;
    CInbUPnPCp transport;
    transport.SetCallback(Capture, nullptr);
    CP_CHECK(transport.Init() == RES_SUCCESS);
    CP_CHECK(transport.StartMonitor() == RES_SUCCESS);
    CP_CHECK(Discover(device, "ap-empty"));

    CP_CHECK(device.WaitFor("SUBSCRIBE", "", 3));
    {
        std::lock_guard<std::mutex> g(device.m_state.Mutex());
        std::vector<cptest::SRequest> subscribes;
        for (const cptest::SRequest& r : device.m_requests)
            if (r.method == "SUBSCRIBE") subscribes.push_back(r);
        // The second is a subscription of its own; the third renews the SID it got.
        CP_CHECK(subscribes[1].headers.count("sid") == 0);
        CP_CHECK(subscribes[1].headers["nt"] == "upnp:event");
        CP_CHECK(subscribes[1].headers.count("callback") == 1);
        CP_CHECK(subscribes[2].headers["sid"] == "uuid:sid-late");
        CP_CHECK(subscribes[2].headers.count("callback") == 0);
    }

    CP_CHECK(transport.SendGetDeviceInfo() == RES_SUCCESS);
    CP_CHECK(transport.SendData(reinterpret_cast<const uint8*>("M2"), 2, nullptr) == RES_SUCCESS);
    CP_CHECK(transport.SendData(reinterpret_cast<const uint8*>("M2"), 2, nullptr) == RES_SUCCESS);
    // The answers come in order: the empty ones, had they been handed on, would be first.
    CP_CHECK(WaitMessages(1));
    CP_CHECK(Message(0) == "out-message-M3");

    CP_CHECK(transport.Deinit() == RES_SUCCESS);
    return 0;
}

TEST(CpLoopback, EmptyAnswersAndAnswersWithoutSid) {
    RunInNamespace(EmptyAnswers);
}

// The router makes the transport through the application's factory and reaches its start
// request and SetSelectedRegistrar through the transport interface.
int ThroughTheRouter() {
    CDelivered delivered;
    CFakeDevice device("ap-routed");
    CTransportRouter router([](uint32 type) -> std::unique_ptr<CTransportBase> {
        return type == TT_UPNP_CP ? CreateUpnpCpTransport() : nullptr;
    });
    CP_CHECK(router.Init() == RES_SUCCESS);
    CP_CHECK(router.SetSmCallback(Capture, nullptr) == RES_SUCCESS);
    CP_CHECK(router.SendSelectedRegistrar(reinterpret_cast<const uint8*>("sr"), 2) ==
             RES_INVALID_PARAM);
    CP_CHECK(router.StartTransport(TT_UPNP_CP) == RES_SUCCESS);
    CP_CHECK(Discover(device, "ap-routed"));
    CP_CHECK(router.SendStartRequest(TT_UPNP_CP) == RES_SUCCESS);
    CP_CHECK(WaitMessages(1));
    CP_CHECK(Message(0) == "device-info-M1");
    CP_CHECK(router.SendToTransport(TT_UPNP_CP, reinterpret_cast<const uint8*>("M2"), 2, nullptr) ==
             RES_SUCCESS);
    CP_CHECK(WaitMessages(2));
    CP_CHECK(Message(1) == "out-message-M3");
    CP_CHECK(router.SendSelectedRegistrar(reinterpret_cast<const uint8*>("sr"), 2) == RES_SUCCESS);
    CP_CHECK(router.SendSelectedRegistrar(nullptr, 0) == RES_INVALID_PARAM);
    CP_CHECK(device.WaitFor("POST", "", 3));
    CP_CHECK(device.Last("POST").headers["soapaction"].find("#SetSelectedRegistrar\"") !=
             std::string::npos);
    CP_CHECK(router.Deinit() == RES_SUCCESS);
    return 0;
}

TEST(CpLoopback, TheRouterReachesTheTransport) {
    RunInNamespace(ThroughTheRouter);
}

// Every action of the service, by its invoke: the request bytes as a standard peer expects
// them, and the result each kind of answer gives.
struct CResults {
    kittest::CWaitable state;
    std::vector<std::pair<int32_t, std::string>> byRow;  // (error, bytes); error 1: none yet
};
CResults* g_results = nullptr;

void PlainResult(WfaCpService*, int32_t error, void* tag) {
    const size_t row = reinterpret_cast<size_t>(tag);
    g_results->state.Update([&] { g_results->byRow[row] = {error, ""}; });
}
void DataResult(WfaCpService*, int32_t error, void* tag, const uint8_t* bytes, int32_t length) {
    const size_t row = reinterpret_cast<size_t>(tag);
    const std::string data(bytes ? reinterpret_cast<const char*>(bytes) : "",
                           static_cast<size_t>(bytes ? length : 0));
    g_results->state.Update([&] { g_results->byRow[row] = {error, data}; });
}

int EveryActionOnTheWire() {
    CResults results;
    g_results = &results;
    CFakeDevice device("ap-actions");
    kittest::CLoopThread loop;
    static std::atomic<bool> added{false};
    WfaControlPoint* cp = WfaCpCreate(
        loop.Loop(), [](WfaCpDevice*) { added = true; }, nullptr);
    loop.Start();
    for (int i = 0; i < 50 && !added; ++i) {
        cptest::SendSsdp(cptest::Alive("ap-actions", device.Location(), 1800));
        cptest::PollUntil([] { return added.load(); }, 200);
    }
    CP_CHECK(added);
    WfaCpService* s = WfaCpFindWlanConfigService(WfaCpGetDeviceByUdn(cp, "ap-actions"));
    CP_CHECK(s != nullptr);

    // The invokes of one in-argument are called with the 3 bytes "msg" (base64 "bXNn").
    using ForCode = void (*)(WfaCpService*, WfaCpResultCallback, void*, const uint8_t*, int32_t);
    using ForBytes =
        void (*)(WfaCpService*, WfaCpDataResultCallback, void*, const uint8_t*, int32_t);
    using Other = void (*)(WfaCpService*, void*);
    const struct {
        const char* action;
        ForCode forCode;
        ForBytes forBytes;
        Other other;
        const char* arguments;  // the action element's content
        int32_t error;          // the fake answers GetDeviceInfo and PutMessage only in full
        const char* bytes;
    } rows[] = {
        {"DelAPSettings", WfaCpInvokeDelAPSettings, nullptr, nullptr,
         "<NewAPSettings>bXNn</NewAPSettings>", 0, ""},
        {"DelSTASettings", WfaCpInvokeDelSTASettings, nullptr, nullptr,
         "<NewSTASettings>bXNn</NewSTASettings>", 0, ""},
        {"GetAPSettings", nullptr, WfaCpInvokeGetAPSettings, nullptr,
         "<NewMessage>bXNn</NewMessage>", -2, ""},
        {"GetDeviceInfo", nullptr, nullptr,
         [](WfaCpService* s, void* t) { WfaCpInvokeGetDeviceInfo(s, DataResult, t); }, "", 0,
         "device-info-M1"},
        {"GetSTASettings", nullptr, WfaCpInvokeGetSTASettings, nullptr,
         "<NewMessage>bXNn</NewMessage>", -2, ""},
        {"PutMessage", nullptr, WfaCpInvokePutMessage, nullptr, "<NewInMessage>bXNn</NewInMessage>",
         0, "out-message-M3"},
        {"PutWLANResponse", nullptr, nullptr,
         [](WfaCpService* s, void* t) {
             WfaCpInvokePutWLANResponse(s, PlainResult, t, reinterpret_cast<const uint8_t*>("msg"),
                                        3, 255, "a<b&c\"'>");
         },
         "<NewMessage>bXNn</NewMessage><NewWLANEventType>255</NewWLANEventType>"
         "<NewWLANEventMAC>a&lt;b&amp;c&quot;&apos;&gt;</NewWLANEventMAC>",
         0, ""},
        {"RebootAP", WfaCpInvokeRebootAP, nullptr, nullptr, "<NewAPSettings>bXNn</NewAPSettings>",
         0, ""},
        {"RebootSTA", WfaCpInvokeRebootSTA, nullptr, nullptr,
         "<NewSTASettings>bXNn</NewSTASettings>", 0, ""},
        {"ResetAP", WfaCpInvokeResetAP, nullptr, nullptr, "<NewMessage>bXNn</NewMessage>", 0, ""},
        {"ResetSTA", WfaCpInvokeResetSTA, nullptr, nullptr, "<NewMessage>bXNn</NewMessage>", 0, ""},
        {"SetAPSettings", WfaCpInvokeSetAPSettings, nullptr, nullptr,
         "<APSettings>bXNn</APSettings>", 0, ""},
        {"SetSelectedRegistrar", WfaCpInvokeSetSelectedRegistrar, nullptr, nullptr,
         "<NewMessage>bXNn</NewMessage>", 0, ""},
        {"SetSTASettings", nullptr, nullptr,
         [](WfaCpService* s, void* t) { WfaCpInvokeSetSTASettings(s, DataResult, t); }, "", -2, ""},
    };
    auto call = [](const auto& row, WfaCpService* s, size_t i) {
        void* tag = reinterpret_cast<void*>(i);
        const uint8_t* m = reinterpret_cast<const uint8_t*>("msg");
        if (row.forCode) row.forCode(s, PlainResult, tag, m, 3);
        if (row.forBytes) row.forBytes(s, DataResult, tag, m, 3);
        if (row.other) row.other(s, tag);
    };
    const std::string type = "urn:schemas-wifialliance-org:service:WFAWLANConfig:1";
    results.state.Update([&] { results.byRow.assign(std::size(rows), {1, ""}); });
    for (size_t i = 0; i < std::size(rows); ++i) {
        const size_t posts = device.Count("POST");
        call(rows[i], s, i);
        CP_CHECK(device.WaitFor("POST", "", posts + 1));
        const cptest::SRequest r = device.Last("POST");
        auto header = [&r](const char* name) {
            auto it = r.headers.find(name);
            return it == r.headers.end() ? std::string("<absent>") : it->second;
        };
        const std::string action = rows[i].action;
        const std::string body =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
            "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" +
            action + " xmlns:u=\"" + type + "\">" + rows[i].arguments + "</u:" + action +
            "></s:Body></s:Envelope>";
        if (r.path != "/WFAWLANConfig/control" || r.body != body ||
            header("soapaction") != "\"" + type + "#" + action + "\"" ||
            header("host") != "127.0.0.1:" + std::to_string(device.Port()) ||
            header("user-agent") != "POSIX UPnP/1.0 Trevo Loomweaver/1.0.2126" ||
            header("content-type") != "text/xml; charset=\"utf-8\"" ||
            header("content-length") != std::to_string(body.size()) || r.headers.size() != 5) {
            std::fprintf(stderr, "%s: %s %s\n", rows[i].action, r.path.c_str(), r.body.c_str());
            return __LINE__;
        }
        CP_CHECK(results.state.WaitUntil([&] { return results.byRow[i].first != 1; }));
        std::lock_guard<std::mutex> g(results.state.Mutex());
        if (results.byRow[i] != std::make_pair(rows[i].error, std::string(rows[i].bytes))) {
            std::fprintf(stderr, "%s: result %d \"%s\"\n", rows[i].action,
                         static_cast<int>(results.byRow[i].first), results.byRow[i].second.c_str());
            return __LINE__;
        }
    }
    // No service: nothing is sent and no result comes.
    const size_t posts = device.Count("POST");
    results.state.Update([&] { results.byRow.assign(std::size(rows), {1, ""}); });
    for (size_t i = 0; i < std::size(rows); ++i) call(rows[i], nullptr, i);
    CP_CHECK(!device.WaitFor("POST", "", posts + 1, 300));
    {
        std::lock_guard<std::mutex> g(results.state.Mutex());
        for (const auto& result : results.byRow) CP_CHECK(result.first == 1);
    }
    loop.Stop();
    g_results = nullptr;
    return 0;
}

TEST(CpLoopback, EveryActionOnTheWire) {
    RunInNamespace(EveryActionOnTheWire);
}

struct CReports {
    kittest::CWaitable state;
    std::vector<std::string> events;
};
CReports* g_reports = nullptr;

void Added(WfaCpDevice* d) {
    g_reports->state.Update([&] { g_reports->events.push_back(std::string("+") + d->UDN); });
}
void Removed(WfaCpDevice* d) {
    g_reports->state.Update([&] { g_reports->events.push_back(std::string("-") + d->UDN); });
}

bool WaitEvents(size_t n) {
    return g_reports->state.WaitUntil([&] { return g_reports->events.size() >= n; });
}

int Lifecycle() {
    CReports reports;
    g_reports = &reports;
    // Seconds of 20 ms: a max-age of 5 expires after 100 ms.
    CTestDurations durations{{Duration::UpnpCpSecond, 20}};
    CFakeDevice device("dev-life");
    device.m_scpdStatus = 404;
    kittest::CLoopThread loop;
    WfaControlPoint* cp = WfaCpCreate(loop.Loop(), Added, Removed);
    loop.Start();

    // An SCPD that cannot be fetched: nothing is reported and the device is forgotten, so
    // its next announcement starts over.
    cptest::SendSsdp(cptest::Alive("dev-life", device.Location(), 5));
    CP_CHECK(device.WaitFor("GET", "/WFAWLANConfig/scpd.xml", 1));
    CP_CHECK(cptest::PollUntil([&] { return WfaCpGetDeviceByUdn(cp, "dev-life") == nullptr; }));
    device.m_scpdStatus = 200;
    // A search answer for an unknown device starts a discovery too; this one goes on.
    for (int i = 0; i < 50 && device.Count("GET", "/desc.xml") < 2; ++i) {
        cptest::SendSsdp(cptest::Alive("dev-life", device.Location(), 5));
        device.WaitFor("GET", "/desc.xml", 2, 100);
    }
    CP_CHECK(WaitEvents(1));
    CP_CHECK(reports.events[0] == "+dev-life");
    // No notice within max-age: removed as by a byebye.
    CP_CHECK(WaitEvents(2));
    CP_CHECK(reports.events[1] == "-dev-life");
    CP_CHECK(cptest::PollUntil([&] { return WfaCpGetDeviceByUdn(cp, "dev-life") == nullptr; }));

    // Found again; the loop's end reports it removed.
    durations.Set(Duration::UpnpCpSecond, 1000);
    cptest::SendSsdp(cptest::Alive("dev-life", device.Location(), 1800));
    CP_CHECK(WaitEvents(3));
    CP_CHECK(reports.events[2] == "+dev-life");
    // A notice of another location within the hold-off is ignored; after it, the device is
    // removed and discovered again from there.
    durations.Set(Duration::CpRediscover, 50);
    cptest::SendSsdp(cptest::Alive("dev-life", device.Location(), 1800));  // accepted now
    cptest::SendSsdp(cptest::Alive("dev-life", device.Location() + "?moved", 1800));
    CP_CHECK(!device.WaitFor("GET", "/desc.xml?moved", 1, 300));
    durations.Set(Duration::CpLocationHoldOff, 0);
    cptest::SendSsdp(cptest::Alive("dev-life", device.Location() + "?moved", 1800));
    CP_CHECK(device.WaitFor("GET", "/desc.xml?moved", 1));
    CP_CHECK(WaitEvents(5));
    CP_CHECK(reports.events[3] == "-dev-life");
    CP_CHECK(reports.events[4] == "+dev-life");
    // A byebye for a UDN never seen changes nothing.
    cptest::SendSsdp(cptest::Byebye("never-seen"));
    loop.Stop();
    CP_CHECK(reports.events.size() == 6);
    CP_CHECK(reports.events[5] == "-dev-life");
    g_reports = nullptr;
    return 0;
}

TEST(CpLoopback, FailedScpdExpiryAndShutdown) {
    RunInNamespace(Lifecycle);
}

}  // namespace
