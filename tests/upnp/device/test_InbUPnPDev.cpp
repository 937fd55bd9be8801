// The UPnP device transport between external registrars' SOAP calls and the router.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTestSupport.h"
#include "aplock/ApLock.h"
#include "common/TestDurations.h"
#include "inc/WscError.h"
#include "transport/TransportBase.h"
#include "upnp/device/InbUPnPDev.h"
#include "upnp/device/WfaDevice.h"
#include "upnp/kit/Codecs.h"

using namespace devtest;

namespace {

// What the transport hands to the router.
class CRouterSink {
public:
    // Takes ownership of the message: type and payload are copied out first and the message is
    // freed after, so nothing kept in m_messages points into released memory. The cookie is the
    // sink itself, as CStartedTransport passes it to SetCallback.
    static uint32 Callback(void* message, void* cookie) {
        CRouterSink* self = static_cast<CRouterSink*>(cookie);
        TransportMsg* msg = static_cast<TransportMsg*>(message);
        // The copy goes by length and not up to a zero byte, so a binary payload arrives whole and
        // an empty one becomes "".
        SMessage m{msg->type,
                   std::string(reinterpret_cast<const char*>(TransportMsgData(msg)), msg->length)};
        TransportMsgFree(msg);
        // The push goes through the waitable that WaitFor waits on and locks, since the callback
        // and the test body may run on different threads.
        self->m_state.Update([&] { self->m_messages.push_back(m); });
        return RES_SUCCESS;
    }
    struct SMessage {
        uint32 type;
        std::string data;
    };
    // Counts all messages since the sink was made, not the new ones: after one request has been
    // seen, the next is awaited with WaitFor(2). Running out of time is no error here, it just
    // returns fewer, so callers check the size. WaitFor(1, 200).empty() therefore means that
    // nothing came within 200 ms.
    std::vector<SMessage> WaitFor(size_t count, int ms = 3000) {
        m_state.WaitUntil([&] { return m_messages.size() >= count; }, ms);
        // The copy is made under the lock, so a message that arrives later cannot change the
        // vector the test is reading.
        std::lock_guard<std::mutex> g(m_state.Mutex());
        return m_messages;
    }

private:
    kittest::CWaitable m_state;
    std::vector<SMessage> m_messages;
};

// The decoder allocates the buffer and the caller frees it. Its result counts as a size only when
// there is a buffer; without one the answer is "", so a failed decode shows up as a mismatch in
// the test and not as a crash.
std::string Decode(const std::string& base64) {
    unsigned char* out = nullptr;
    const int n = Base64Decode(base64.data(), int(base64.size()), &out);
    std::string bytes(reinterpret_cast<const char*>(out), out ? size_t(n) : 0);
    std::free(out);
    return bytes;
}

// The encoded text is read up to its terminating zero, so no length is needed; the buffer is freed
// here, as in Decode.
std::string Encode(const std::string& bytes) {
    char* out = nullptr;
    Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()), &out);
    std::string text = out ? out : "";
    std::free(out);
    return text;
}

// A transport that is initialized, started and already accepting connections when the constructor
// returns, with a sink that collects what it hands on.
class CStartedTransport {
public:
    // The callback and the local device are set before Init and StartMonitor, so both are in place
    // before a first request can come in. With hasEnrollee false the transport acts for a proxy
    // without an enrollee of its own.
    explicit CStartedTransport(const uint8* uuid = nullptr, bool hasEnrollee = true) {
        m_transport.SetCallback(CRouterSink::Callback, &m_sink);
        m_transport.SetLocalDevice(uuid, hasEnrollee);
        // EXPECT is used because gtest's ASSERT macros return from the function and cannot be used
        // in a constructor. A failed step is recorded and the body goes on.
        EXPECT_EQ(m_transport.Init(), RES_SUCCESS);
        EXPECT_EQ(m_transport.StartMonitor(), RES_SUCCESS);
        EXPECT_NE(m_transport.HttpPort(), 0);
        // The listen socket listens from the loop's first pass on.
        for (int i = 0; i < 100 && !kithttp::CPeer(m_transport.HttpPort()).Connected(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Undoes the constructor's steps in reverse order, while both members still exist.
    ~CStartedTransport() {
        m_transport.StopMonitor();
        m_transport.Deinit();
    }
    CInbUPnPDev& Transport() { return m_transport; }
    CRouterSink& Sink() { return m_sink; }
    uint16_t Port() { return m_transport.HttpPort(); }

private:
    // Declared before the transport, so it is destroyed after it: the transport holds the sink's
    // address as its callback cookie.
    CRouterSink m_sink;
    CInbUPnPDev m_transport;
};

// Walks one transport through its states, checking what each call returns before Init, while
// running, after a stop and after Deinit.
TEST(InbUPnPDev, LifecycleResults) {
    DEVTEST_IN_PRIVATE_NET("", [&] {
        {
            // The inner scope ends the transport's life before the last check, which needs the
            // global pointer as the destructor leaves it.
            CInbUPnPDev transport;
            EXPECT_EQ(g_pInbUPnPDev.load(), &transport);
            EXPECT_EQ(transport.StartMonitor(), RES_NOT_INITIALIZED);
            EXPECT_EQ(transport.StopMonitor(), RES_NOT_INITIALIZED);
            EXPECT_EQ(transport.Deinit(), RES_NOT_INITIALIZED);
            EXPECT_EQ(transport.Init(), RES_SUCCESS);
            EXPECT_EQ(transport.StartMonitor(), RES_SUCCESS);
            const uint16_t port = transport.HttpPort();
            EXPECT_NE(port, 0);
            EXPECT_EQ(transport.StartMonitor(), RES_SUCCESS);
            EXPECT_EQ(transport.HttpPort(), port);  // no second device
            // Received messages are pushed to the callback; ReadData is no second way to fetch
            // them and says so even with a valid buffer.
            uint8 buffer[4];
            uint32 length = sizeof buffer;
            EXPECT_EQ(transport.ReadData(buffer, &length), RES_NOT_IMPLEMENTED);
            // One argument is bad at a time: here null data with a length of 4, then a real buffer
            // with a length of 0. Either is refused on its own.
            EXPECT_EQ(transport.SendData(nullptr, 4, "00:11:22:33:44:55"), RES_INVALID_PARAM);
            EXPECT_EQ(transport.SendData(buffer, 0, "00:11:22:33:44:55"), RES_INVALID_PARAM);
            EXPECT_EQ(transport.StopMonitor(), RES_SUCCESS);
            // Started again after a stop, a fresh device serves.
            EXPECT_EQ(transport.StartMonitor(), RES_SUCCESS);
            EXPECT_NE(transport.HttpPort(), 0);
            EXPECT_EQ(transport.StopMonitor(), RES_SUCCESS);
            EXPECT_EQ(transport.Deinit(), RES_SUCCESS);
            // A second Deinit answers like one before Init, so the first has put the object back
            // to its starting state.
            EXPECT_EQ(transport.Deinit(), RES_NOT_INITIALIZED);
        }
        EXPECT_EQ(g_pInbUPnPDev.load(), nullptr);
    });
}

std::string PutMessage(const std::string& message) {
    return SoapRequest("PutMessage", "<NewInMessage>" + Encode(message) + "</NewInMessage>");
}

std::string PutWlanResponse(const std::string& message) {
    return SoapRequest("PutWLANResponse",
                       "<NewMessage>" + Encode(message) +
                           "</NewMessage><NewWLANEventType>2</NewWLANEventType>"
                           "<NewWLANEventMAC>00:11:22:33:44:55</NewWLANEventMAC>");
}

// The fault's code, or "" when the answer is no fault.
std::string FaultCode(const std::string& response) {
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (response.rfind("HTTP/1.1 500 Internal\r\n", 0) != 0) return "";
    return Between(response, "errorCode");
}

// While the lock is on, no action that starts or continues the access point's registration
// reaches it: a registrar cannot go on guessing the PIN over UPnP.
TEST(InbUPnPDev, RegistrationActionsRefusedWhileTheApSetupLockIsOn) {
    DEVTEST_IN_PRIVATE_NET("", [&] {
        CStartedTransport t;
        // The three requests that would move the access point's own registration on. They are
        // built once and sent again for each lock state, which makes six exchanges.
        const std::string actions[] = {SoapRequest("GetDeviceInfo", ""), PutMessage("M2"),
                                       PutWlanResponse("M2")};
        for (uint32 lock : {uint32(AP_LOCK_TEMPORARY), uint32(AP_LOCK_PERMANENT)}) {
            for (const std::string& action : actions) {
                ApLockSetState(lock);
                const std::string r = Exchange(t.Port(), action);
                // Exchange has returned the answer by now, so switching the lock off cannot affect
                // it; every round sets the lock afresh.
                ApLockSetState(AP_LOCK_OFF);
                EXPECT_EQ(FaultCode(r), "404") << lock << ": " << r;
                EXPECT_EQ(Between(r, "errorDescription"),
                          "AP Setup is Lock::External Registrar Configuration not allowed");
            }
        }
        // Placed after the loop, so it covers all six refused requests: a refusal must also keep
        // the message from the router, not just send a fault.
        EXPECT_TRUE(t.Sink().WaitFor(1, 200).empty());
        // Selecting a registrar continues no registration of the access point.
        ApLockSetState(AP_LOCK_PERMANENT);
        const std::string ssr = Exchange(
            t.Port(),
            SoapRequest("SetSelectedRegistrar", "<NewMessage>" + Encode("SR") + "</NewMessage>"));
        ApLockSetState(AP_LOCK_OFF);
        EXPECT_NE(ssr.find("SetSelectedRegistrarResponse"), std::string::npos) << ssr;
        // The refused requests left the sink empty, so the one message counted here is the
        // registrar selection.
        EXPECT_EQ(t.Sink().WaitFor(1).size(), 1u);
    });
}

// A proxy without an enrollee of its own relays a registrar's answers to stations, whose
// registrations the access point's lock does not guard.
TEST(InbUPnPDev, ProxyRelaysWlanResponsesWhileLocked) {
    DEVTEST_IN_PRIVATE_NET("", [&] {
        // Passing false for hasEnrollee is what sets this apart from the locked case above, where
        // the same PutWLANResponse is refused.
        CStartedTransport t(nullptr, false);
        ApLockSetState(AP_LOCK_PERMANENT);
        const std::string relayed = Exchange(t.Port(), PutWlanResponse("M2 for a station"));
        // PutMessage stays refused without an enrollee; only the relayed PutWLANResponse gets past
        // the lock.
        const std::string m2 = Exchange(t.Port(), PutMessage("M2"));
        ApLockSetState(AP_LOCK_OFF);
        EXPECT_NE(relayed.find("PutWLANResponseResponse"), std::string::npos) << relayed;
        EXPECT_EQ(FaultCode(m2), "404") << m2;
        const std::vector<CRouterSink::SMessage> got = t.Sink().WaitFor(1);
        // ASSERT and not EXPECT, because got[0] is read next. Exactly one message also shows that
        // the refused M2 was not handed on.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].data, "M2 for a station");
    });
}

TEST(InbUPnPDev, TheUdnIsTheConfiguredUuid) {
    // Sixteen different bytes, so a swapped or dropped one would show. They are written in array
    // order as lower-case hex, with dashes after bytes 4, 6, 8 and 10.
    const uint8 uuid[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(UdnFromUuid(uuid), "00112233-4455-6677-8899-aabbccddeeff");
    DEVTEST_IN_PRIVATE_NET("", [&] {
        CStartedTransport t(uuid);
        const std::string description = Exchange(t.Port(), "GET / HTTP/1.1\r\nHOST: x\r\n\r\n");
        EXPECT_NE(description.find("<UDN>uuid:00112233-4455-6677-8899-aabbccddeeff</UDN>"),
                  std::string::npos)
            << description;
    });
}

// Every held request is answered: by the registration, or with a fault when a newer request
// displaces it, when its step failed with nothing to send, or when no answer came in time.
// Requests whose clients went away leave the server serving.
TEST(InbUPnPDev, EveryHeldRequestIsAnswered) {
    DEVTEST_IN_PRIVATE_NET("", [&] {
        // Declared before the transport, so the short deadline is in force when it starts and
        // until it is gone. The 250 ms lower bound and the 400 ms sleep below are chosen around
        // this 300.
        CTestDurations durations{{Duration::HeldRequestDeadline, 300}};
        CStartedTransport t;
        const uint8* m3 = reinterpret_cast<const uint8*>("M3");

        kithttp::CPeer first(t.Port());
        first.Send(SoapRequest("GetDeviceInfo", ""));
        // Waiting for the router to get the first request makes sure it is held before the second
        // is sent; otherwise the two could arrive in either order and the wrong one be displaced.
        ASSERT_EQ(t.Sink().WaitFor(1).size(), 1u);
        kithttp::CPeer second(t.Port());
        second.Send(PutMessage("M2"));
        EXPECT_EQ(FaultCode(ReadResponse(first)), "501");
        ASSERT_EQ(t.Sink().WaitFor(2).size(), 2u);
        // The state machine's step failed: an empty send.
        EXPECT_EQ(t.Transport().SendData(nullptr, 0, nullptr), RES_INVALID_PARAM);
        // The 200 ms allowed here are shorter than the 300 ms deadline, so that the fault is put
        // down to the empty send and not to the time running out.
        EXPECT_EQ(FaultCode(ReadResponse(second, 200)), "501");

        kithttp::CPeer late(t.Port());
        late.Send(PutMessage("M4"));
        // The clock starts after the send, so the measured time can come out a little shorter than
        // the real hold; the bound is 250 ms for that reason, not 300.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(FaultCode(ReadResponse(late)), "501");
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
        // The connection serves the next request.
        late.Received().clear();
        late.Send(PutMessage("M4 again"));
        // Four messages by now: the GetDeviceInfo, M2, M4 and this one.
        ASSERT_EQ(t.Sink().WaitFor(4).size(), 4u);
        EXPECT_EQ(t.Transport().SendData(m3, 2, ""), RES_SUCCESS);
        EXPECT_EQ(Decode(Between(ReadResponse(late), "NewOutMessage")), "M3");

        // More abandoned requests than the server has connections.
        for (int i = 0; i < 2 * kWfaHttpSessions; ++i) {
            // The peer goes out of scope at the end of each round, leaving its request unanswered.
            kithttp::CPeer gone(t.Port());
            gone.Send(PutMessage("abandoned"));
            t.Sink().WaitFor(size_t(5 + i));
        }
        // Longer than the 300 ms deadline, so the last abandoned request has run out before the
        // next client connects.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        kithttp::CPeer normal(t.Port());
        ASSERT_TRUE(normal.Connected());
        normal.Send(PutMessage("M2"));
        // Four messages came before the loop and 2 * kWfaHttpSessions from it; this request adds
        // one, which gives 5 + 2 * kWfaHttpSessions.
        const size_t count = size_t(5 + 2 * kWfaHttpSessions);
        ASSERT_EQ(t.Sink().WaitFor(count).size(), count);
        EXPECT_EQ(t.Transport().SendData(m3, 2, ""), RES_SUCCESS);
        // The answer must reach the client that is still there, not be spent on an abandoned
        // request.
        EXPECT_EQ(Decode(Between(ReadResponse(normal), "NewOutMessage")), "M3");
    });
}

// An empty message is no WSC message; a body past the limit is not read.
TEST(InbUPnPDev, EmptyMessagesAndOversizedBodiesRefused) {
    DEVTEST_IN_PRIVATE_NET("", [&] {
        CStartedTransport t;
        // Four ways to carry no message: an empty element, a self-closed one, an empty message
        // beside valid other arguments, and text with no base64 character in it.
        const std::string empties[] = {
            SoapRequest("PutMessage", "<NewInMessage></NewInMessage>"),
            SoapRequest("PutMessage", "<NewInMessage/>"),
            SoapRequest("PutWLANResponse",
                        "<NewMessage></NewMessage><NewWLANEventType>2</NewWLANEventType>"
                        "<NewWLANEventMAC>00:11:22:33:44:55</NewWLANEventMAC>"),
            SoapRequest("SetSelectedRegistrar", "<NewMessage>!!</NewMessage>"),
        };
        for (const std::string& request : empties) {
            const std::string r = Exchange(t.Port(), request);
            EXPECT_EQ(FaultCode(r), "402") << request << "\n" << r;
        }
        EXPECT_TRUE(t.Sink().WaitFor(1, 200).empty());

        // Just within the limit, the message goes on; past it, 413 and the connection closes,
        // whether the length is declared or only seen.
        const std::string fits = PutMessage(std::string(11000, 'm'));
        // Subtracting the header and its empty line leaves the body's size. 11000 bytes make 14668
        // base64 characters before the envelope is added; should the limit drop below that body,
        // the test stops here and not at a puzzling 413 later.
        ASSERT_LE(fits.size() - fits.find("\r\n\r\n") - 4, size_t(kWfaMaxRequestBodyBytes));
        kithttp::CPeer ok(t.Port());
        ok.Send(fits);
        ASSERT_EQ(t.Sink().WaitFor(1).size(), 1u);
        // 13000 bytes make 17336 base64 characters, which takes the body past the limit.
        const std::string big = PutMessage(std::string(13000, 'm'));
        kithttp::CPeer refused(t.Port());
        refused.Send(big);
        EXPECT_EQ(refused.ReadUntil("\r\n\r\n").rfind("HTTP/1.1 413 ", 0), 0u)
            << refused.Received();
        EXPECT_TRUE(refused.ClosedWithin(1000));
        kithttp::CPeer declared(t.Port());
        // Only three bytes of the announced 20000 are sent, so the refusal has to come from the
        // declared length alone.
        declared.Send(
            "POST /WFAWLANConfig/control HTTP/1.1\r\nHOST: x\r\nContent-Length: 20000\r\n\r\n<s:");
        EXPECT_EQ(declared.ReadUntil("\r\n\r\n").rfind("HTTP/1.1 413 ", 0), 0u)
            << declared.Received();
        EXPECT_TRUE(declared.ClosedWithin(1000));
        // Still only the message that fitted; the wait for a second one is meant to run out.
        EXPECT_EQ(t.Sink().WaitFor(2, 200).size(), 1u);
    });
}

// A client that sends its body a byte at a time holds one connection, not the server: others
// are served while its body is still coming.
TEST(InbUPnPDev, ByteAtATimeBodyDoesNotHoldTheServer) {
    DEVTEST_IN_PRIVATE_NET("", [&] {
        CStartedTransport t;
        // 4000 bytes make 5336 base64 characters. At one byte every 2 ms the body alone takes more
        // than ten seconds, far longer than the exchanges below should need.
        const std::string request = PutMessage(std::string(4000, 'm'));
        kithttp::CPeer slow(t.Port());
        std::atomic<bool> stop{false};
        std::atomic<bool> finished{false};
        // The thread uses the request, the peer and both flags by reference, so it must be joined
        // before they go out of scope.
        std::thread trickle([&] {
            for (size_t i = 0; i < request.size() && !stop; ++i) {
                slow.Send(request.substr(i, 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            finished = true;
        });
        for (int i = 0; i < 2 * kWfaHttpSessions; ++i) {
            const std::string r = Exchange(t.Port(), "GET / HTTP/1.1\r\nHOST: x\r\n\r\n");
            // EXPECT keeps the loop going after a failure. An ASSERT would return past the join,
            // and destroying a running std::thread ends the process.
            EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << i << ": " << r;
        }
        // Checked before stop is set, because the thread sets finished on leaving its loop for
        // either reason.
        EXPECT_FALSE(finished.load());  // all of that while the slow body was still coming
        stop = true;
        trickle.join();
    });
}

// Follows one connection through two held requests, each answered by a SendData, then two actions
// that are answered without one.
TEST(InbUPnPDev, HeldRequestsAnsweredBySendData) {
    DEVTEST_IN_PRIVATE_NET("", [&] {
        CStartedTransport t;
        kithttp::CPeer peer(t.Port());
        peer.Send(SoapRequest("GetDeviceInfo", ""));
        std::vector<CRouterSink::SMessage> got = t.Sink().WaitFor(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, uint32(MT_UPNP_DEV_DATA));
        // GetDeviceInfo carries no message, so the router gets an empty one of the same type as
        // PutMessage data; it is the cue to send the device's first message.
        EXPECT_EQ(got[0].data, "");
        std::string m1(100, '\0');
        // Values wrap at 256, so byte 37 is 259 - 256 = 3. The data holds a zero at byte 0 and
        // values above 127 from byte 19 on, which text handling would spoil.
        for (size_t i = 0; i < m1.size(); ++i) m1[i] = char(i * 7);
        EXPECT_EQ(t.Transport().SendData(reinterpret_cast<const uint8*>(m1.data()), 100, ""),
                  RES_SUCCESS);
        const std::string info = ReadResponse(peer);
        EXPECT_EQ(Decode(Between(info, "NewDeviceInfo")), m1) << info;

        // ReadResponse leaves what it read in Received(); without the clear the old answer would
        // be returned again for the next request.
        peer.Received().clear();
        peer.Send(
            SoapRequest("PutMessage", "<NewInMessage>" + Encode("M2 bytes") + "</NewInMessage>"));
        got = t.Sink().WaitFor(2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].type, uint32(MT_UPNP_DEV_DATA));
        EXPECT_EQ(got[1].data, "M2 bytes");
        EXPECT_EQ(t.Transport().SendData(reinterpret_cast<const uint8*>("M3"), 2, ""), RES_SUCCESS);
        EXPECT_EQ(Decode(Between(ReadResponse(peer), "NewOutMessage")), "M3");

        // Answered at once, with the message handed on.
        const std::string ssr = Exchange(
            t.Port(),
            SoapRequest("SetSelectedRegistrar", "<NewMessage>" + Encode("SR") + "</NewMessage>"));
        EXPECT_NE(ssr.find("<u:SetSelectedRegistrarResponse xmlns:u=\"" +
                           std::string(kWfaServiceType) + "\"></u:SetSelectedRegistrarResponse>"),
                  std::string::npos)
            << ssr;
        const std::string wlan = Exchange(
            t.Port(), SoapRequest("PutWLANResponse",
                                  "<NewMessage>" + Encode("M4") +
                                      "</NewMessage><NewWLANEventType>2</NewWLANEventType>"
                                      "<NewWLANEventMAC>00:11:22:33:44:55</NewWLANEventMAC>"));
        EXPECT_NE(wlan.find("PutWLANResponseResponse"), std::string::npos) << wlan;
        got = t.Sink().WaitFor(4);
        ASSERT_EQ(got.size(), 4u);
        // Selecting a registrar has a message type of its own, while a PutWLANResponse reaches the
        // router with the same type as a PutMessage.
        EXPECT_EQ(got[2].type, uint32(MT_UPNP_SET_SELECTED_REGISTRAR));
        EXPECT_EQ(got[2].data, "SR");
        EXPECT_EQ(got[3].type, uint32(MT_UPNP_DEV_DATA));
        EXPECT_EQ(got[3].data, "M4");
    });
}

TEST(InbUPnPDev, InitialEventAndWlanEventsWithoutAHeldRequest) {
    DEVTEST_IN_PRIVATE_NET("", [&] {
        CStartedTransport t;
        // Already listening when its constructor returns, so the event that follows the
        // subscription finds it.
        CNotifyReceiver receiver;
        const std::string answer =
            Subscribe(t.Port(), "<http://127.0.0.1:" + std::to_string(receiver.Port()) + "/wfa>");
        ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
        // No SendData has been made yet: the subscription alone brings this first event.
        std::vector<std::string> got = receiver.WaitFor(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(Between(got[0], "STAStatus"), "1");
        EXPECT_EQ(Between(got[0], "APStatus"), "1");
        const std::string initial = Decode(Between(got[0], "WLANEvent"));
        // One leading byte and a 17-character address make 18. The message after them is 5 + 5 +
        // 20 + 20 = 50 bytes, the four elements checked below.
        ASSERT_EQ(initial.size(), 18u + 50u);
        EXPECT_EQ(initial.substr(0, 18), std::string("\x02") + kInitialWlanEventMac);
        const std::string ack = initial.substr(18);
        // Each element is a two-byte type, a two-byte length and the value, both numbers high byte
        // first. The explicit 5 is needed because the zero byte would otherwise end the literal
        // after two bytes.
        EXPECT_EQ(ack.substr(0, 5), std::string("\x10\x4a\x00\x01\x10", 5));
        EXPECT_EQ(ack.substr(5, 5), std::string("\x10\x22\x00\x01\x0d", 5));
        EXPECT_EQ(ack.substr(10, 4), std::string("\x10\x1a\x00\x10", 4));
        EXPECT_EQ(ack.substr(30, 4), std::string("\x10\x39\x00\x10", 4));
        // The 16-byte value that follows the header at offset 10; the next element starts at 14 +
        // 16 = 30.
        EXPECT_EQ(ack.substr(14, 16), std::string(16, '\0'));

        const std::string message = "an enrollee's message";
        // With no request held, the same call that answers a registrar elsewhere sends an event to
        // the subscribers instead.
        EXPECT_EQ(t.Transport().SendData(reinterpret_cast<const uint8*>(message.data()),
                                         uint32(message.size()), "02:5C:31:A8:7E:D4"),
                  RES_SUCCESS);
        got = receiver.WaitFor(2);
        ASSERT_EQ(got.size(), 2u);
        // The initial event has number 0, so the next one for this subscription is 1.
        EXPECT_EQ(HeaderValue(got[1], "SEQ"), "1");
        const std::string event = Decode(Between(got[1], "WLANEvent"));
        // The address given to SendData stands right after the leading byte, and the message
        // follows with no length or separator: 1 + 17 + 21 = 39 bytes.
        EXPECT_EQ(event, std::string("\x02") + "02:5C:31:A8:7E:D4" + message);
    });
}

}  // namespace
