// The device's HTTP side: description and SCPD, the dispatch table, SOAP reading and faults.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "DeviceTestSupport.h"
#include "upnp/device/WfaDevice.h"

using namespace devtest;

namespace {

// What the recording handlers were last given. They write it while a request is served and the
// test body reads it, so both sides take the mutex.
struct SSeen {
    std::mutex mutex;
    std::string bytes;
    // -1 lies outside the range of the handler's uint8_t, so it can only mean that no event type
    // has been recorded.
    int eventType = -1;
    std::string mac;
    // Counts calls of both recording handlers, so a test can show that neither was reached.
    int calls = 0;
};
// A global, because the handlers are plain functions with no cookie argument. Test bodies run in
// forked children, so what one records is not seen by the next.
SSeen g_seen;

// Records the decoded message and answers with the same bytes, so a test can compare NewOutMessage
// with the NewInMessage it sent.
void RecordPutMessage(HttpSession* session, const unsigned char* bytes, int32_t length) {
    {
        std::lock_guard<std::mutex> g(g_seen.mutex);
        g_seen.bytes.assign(reinterpret_cast<const char*>(bytes), size_t(length));
        ++g_seen.calls;
    }
    // Sent after the lock is released, so the mutex is not held while the response is written.
    WfaDeviceRespondPutMessage(session, bytes, length);
}

// Keeps the event type and address beside the message, as these show how the device read the other
// two arguments. The answer carries no arguments.
void RecordWlanResponse(HttpSession* session, const unsigned char* bytes, int32_t length,
                        uint8_t type, const char* mac) {
    {
        std::lock_guard<std::mutex> g(g_seen.mutex);
        g_seen.bytes.assign(reinterpret_cast<const char*>(bytes), size_t(length));
        g_seen.eventType = type;
        g_seen.mac = mac;
        ++g_seen.calls;
    }
    WfaDeviceRespondPutWLANResponse(session);
}

// Clears the whole table first, so a slot not named here is empty whatever was set before; the
// fault cases for GetDeviceInfo and ResetAP depend on that. Tests call it before creating the
// device, so no loop thread reads the table while it changes.
void InstallTestHandlers() {
    WfaDeviceActionHandlers = {};
    WfaDeviceActionHandlers.PutMessage = RecordPutMessage;
    WfaDeviceActionHandlers.PutWLANResponse = RecordWlanResponse;
    WfaDeviceActionHandlers.GetAPSettings = WfaDeviceDefaultGetAPSettings;
    WfaDeviceActionHandlers.SetSTASettings = WfaDeviceDefaultSetSTASettings;
}

// Joins code and description, as in "401 Invalid Action", because one code can stand for different
// faults. A response without a fault gives a single space, which equals no expected text.
std::string ErrorCode(const std::string& response) {
    return Between(response, "errorCode") + " " + Between(response, "errorDescription");
}

// Needs no handlers: the GET and HEAD answers come from the device itself, and the one POST is
// refused before any handler matters.
TEST(WfaDeviceHttp, DescriptionScpdAndDispatchTable) {
    DEVTEST_IN_PRIVATE_NET("", [&] {
        CDevice device;
        const uint16_t port = device.Port();
        ASSERT_NE(port, 0);

        const std::string description = Exchange(port, "GET / HTTP/1.1\r\nHOST: x\r\n\r\n");
        EXPECT_EQ(description.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << description;
        EXPECT_NE(description.find("CONTENT-TYPE:  text/xml; charset=\"utf-8\""),
                  std::string::npos);
        EXPECT_NE(description.find("Server: POSIX, UPnP/1.0, Trevo Loomweaver/1.0.2126"),
                  std::string::npos);
        EXPECT_NE(description.find("<friendlyName>WFADevice</friendlyName>"), std::string::npos);
        EXPECT_NE(description.find("<serialNumber>0000001</serialNumber>"), std::string::npos);
        EXPECT_NE(description.find("<UDN>uuid:08090a2c-1e43-b58f-2511-5eeba2a30bfa</UDN>"),
                  std::string::npos);
        EXPECT_NE(description.find("<controlURL>WFAWLANConfig/control</controlURL>"),
                  std::string::npos);

        const std::string scpd =
            Exchange(port, "GET /WFAWLANConfig/scpd.xml HTTP/1.1\r\nHOST: x\r\n\r\n");
        // The whole response is pinned: 4796 bytes of body and 136 of header. A change to the SCPD
        // text moves both this number and the Content-Length below.
        ASSERT_EQ(scpd.size(), 4932u);
        // Two spaces before OK here, one in the description's status line. Both are checked
        // exactly as sent.
        EXPECT_EQ(scpd.rfind("HTTP/1.1 200  OK\r\n", 0), 0u);
        EXPECT_NE(scpd.find("Content-Length: 4796\r\n\r\n<?xml"), std::string::npos);
        EXPECT_NE(scpd.find("<action><name>SetSTASettings</name><argumentList><argument><name>"
                            "NewSTASettings</name><direction>out</direction>"),
                  std::string::npos);
        // The last seven characters are the closing tag, so the text was not cut short.
        EXPECT_EQ(scpd.substr(scpd.size() - 7), "</scpd>");

        // ReadResponse is not used for HEAD: a header may announce a body that is not sent, and it
        // would wait for that body until its time ran out.
        kithttp::CPeer headPeer(port);
        headPeer.Send("HEAD /WFAWLANConfig/scpd.xml HTTP/1.1\r\nHOST: x\r\n\r\n");
        headPeer.ReadUntil("\r\n\r\n");
        // Waits for bytes that do not come, which gives a body sent by mistake 100 ms to arrive
        // before the check that there is none.
        headPeer.ReadUntil("\x01never", 100);
        const std::string head = headPeer.Received();
        EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
        EXPECT_NE(head.find("CONTENT-TYPE:  text/xml"), std::string::npos);
        EXPECT_EQ(head.find("<?xml"), std::string::npos);

        // A path with one letter more and one in another case give 404, while an unknown method
        // and a lower-case one give 400. Paths and methods must match whole and in case.
        struct {
            const char* request;
            const char* statusLine;
        } cases[] = {
            {"GET /WFAWLANConfig/scpd.xmlx HTTP/1.1\r\nHOST: x\r\n\r\n",
             "HTTP/1.1 404 File Not Found\r\n"},
            {"GET /wfawlanconfig/scpd.xml HTTP/1.1\r\nHOST: x\r\n\r\n",
             "HTTP/1.1 404 File Not Found\r\n"},
            {"DELETE / HTTP/1.1\r\nHOST: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
            {"get / HTTP/1.1\r\nHOST: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        };
        for (const auto& c : cases) {
            const std::string r = Exchange(port, c.request);
            EXPECT_EQ(r.rfind(c.statusLine, 0), 0u) << c.request << " -> " << r;
            EXPECT_NE(r.find("Server: POSIX, UPnP/1.0, Trevo Loomweaver/1.0.2126\r\n"
                             "Content-Length: 0\r\n\r\n"),
                      std::string::npos);
        }
        // The SOAPACTION names a real action, so only the path is at fault. The answer is a SOAP
        // fault and not the 404 that an unknown path gets for GET.
        const std::string other =
            Exchange(port, "POST /other HTTP/1.1\r\nSOAPACTION: \"" + std::string(kWfaServiceType) +
                               "#PutMessage\"\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(other.rfind("HTTP/1.1 500 Internal\r\n", 0), 0u) << other;
        EXPECT_EQ(ErrorCode(other), "401 Invalid Action");
    });
}

TEST(WfaDeviceSoap, ReadersFaultsAndHandlers) {
    DEVTEST_IN_PRIVATE_NET("", [&] {
        InstallTestHandlers();
        CDevice device;
        const uint16_t port = device.Port();
        const std::string service = kWfaServiceType;
        // The name labels a failure in the output; fault is the text ErrorCode must return.
        struct {
            const char* name;
            std::string request;
            const char* fault;  // "" for a 200 answer
        } cases[] = {
            {"missing argument", SoapRequest("PutMessage", "<NewOther>AAAA</NewOther>"),
             "402 Illegal value"},
            {"unclosed tag", SoapRequest("PutMessage", "<NewInMessage>AAAA"), "501 Invalid XML"},
            {"no SOAPACTION quote",
             SoapRequest("PutMessage", "<NewInMessage>AAAA</NewInMessage>",
                         "\"" + service + "#PutMessage"),
             "401 Invalid Action"},
            {"unknown action", SoapRequest("PutMessages", "<NewInMessage>AAAA</NewInMessage>"),
             "401 Invalid Action"},
            {"trailing letter in the event type",
             SoapRequest("PutWLANResponse",
                         "<NewMessage>AAAA</NewMessage><NewWLANEventType>2x</NewWLANEventType>"
                         "<NewWLANEventMAC>00:11:22:33:44:55</NewWLANEventMAC>"),
             "402 Illegal value"},
            {"empty handler slot", SoapRequest("GetDeviceInfo", ""), "501 No Function Handler"},
            {"empty argument handler slot", SoapRequest("ResetAP", "<NewMessage>AAAA</NewMessage>"),
             "501 No Function Handler"},
            {"empty body",
             SoapRequest("PutMessage", "").substr(0, 0) +
                 "POST /WFAWLANConfig/control HTTP/1.1\r\nSOAPACTION: \"" + service +
                 "#PutMessage\"\r\nContent-Length: 0\r\n\r\n",
             "501 Invalid XML"},
        };
        // Each case runs on a connection of its own, so one fault cannot affect the next. A
        // missing argument and a malformed number both give 402. An unreadable body and an empty
        // slot share code 501 and differ only in the description, which is why both parts are
        // compared.
        for (const auto& c : cases) {
            const std::string r = Exchange(port, c.request);
            EXPECT_EQ(r.rfind("HTTP/1.1 500 Internal\r\n", 0), 0u) << c.name << ": " << r;
            EXPECT_EQ(ErrorCode(r), c.fault) << c.name;
        }
        {
            std::lock_guard<std::mutex> g(g_seen.mutex);
            // Runs before the first good request: none of the faulty ones may have reached a
            // recording handler, the malformed event type included.
            EXPECT_EQ(g_seen.calls, 0);
        }

        // Prefixed elements are found; the event type keeps its low 8 bits; the MAC is
        // unescaped.
        const std::string wlan = Exchange(
            port, SoapRequest("PutWLANResponse",
                              "<m:NewMessage>SGVsbG8=</m:NewMessage><NewWLANEventType>258"
                              "</NewWLANEventType><NewWLANEventMAC>aa&amp;bb</NewWLANEventMAC>"));
        EXPECT_EQ(wlan.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << wlan;
        EXPECT_NE(wlan.find("<u:PutWLANResponseResponse xmlns:u=\"" + service +
                            "\"></u:PutWLANResponseResponse>"),
                  std::string::npos);
        {
            std::lock_guard<std::mutex> g(g_seen.mutex);
            EXPECT_EQ(g_seen.bytes, "Hello");
            // 258 is 256 + 2, so its low 8 bits are 2.
            EXPECT_EQ(g_seen.eventType, 2);
            EXPECT_EQ(g_seen.mac, "aa&bb");
        }

        // A later element of the same name replaces an earlier one.
        const std::string put = Exchange(
            port,
            SoapRequest("PutMessage",
                        "<NewInMessage>AAAA</NewInMessage><NewInMessage>SGk=</NewInMessage>"));
        // RecordPutMessage echoes what it was given, so the second element's text coming back
        // shows which of the two was used.
        EXPECT_EQ(Between(put, "NewOutMessage"), "SGk=") << put;
        // Pins the spelling and order of these header lines as well as their values.
        EXPECT_NE(put.find("EXT:\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nSERVER: POSIX"),
                  std::string::npos);

        // This action accepts an empty NewMessage element, where PutMessage refuses an empty
        // argument.
        const std::string ap =
            Exchange(port, SoapRequest("GetAPSettings", "<NewMessage></NewMessage>"));
        EXPECT_EQ(Between(ap, "NewAPSettings"), "U2FtcGxlIEJpbmFyeQ==") << ap;
        // Despite its name the action takes nothing in and returns NewSTASettings, in line with
        // the direction "out" that the SCPD gives this argument.
        const std::string sta = Exchange(port, SoapRequest("SetSTASettings", ""));
        EXPECT_EQ(Between(sta, "NewSTASettings"), "U2FtcGxlIEJpbmFyeQ==") << sta;

        // A fault leaves the connection usable for the next request.
        kithttp::CPeer peer(port);
        // The NewInMessage element is never closed, so the body is complete by its Content-Length
        // but not readable as XML.
        peer.Send(SoapRequest("PutMessage", "<NewInMessage>AAAA"));
        const std::string first = ReadResponse(peer);
        EXPECT_EQ(ErrorCode(first), "501 Invalid XML");
        // Drops the fault, which ReadResponse left in the buffer and would otherwise return again.
        peer.Received().clear();
        peer.Send(SoapRequest("PutMessage", "<NewInMessage>SGk=</NewInMessage>"));
        EXPECT_EQ(Between(ReadResponse(peer), "NewOutMessage"), "SGk=");
    });
}

// A handler answers its request itself through the matching respond function. The two bytes "M1"
// come back as TTE= in the table below.
void AnswerDeviceInfo(HttpSession* session) {
    WfaDeviceRespondGetDeviceInfo(session, reinterpret_cast<const unsigned char*>("M1"), 2);
}
// Ignores the message and confirms at once; the response has no arguments.
void AnswerSelectedRegistrar(HttpSession* session, const unsigned char*, int32_t) {
    WfaDeviceRespondSetSelectedRegistrar(session);
}

// Every action reaches its own handler slot through its own argument names, and the default
// handlers and response writers answer as the service table publishes.
TEST(WfaDeviceSoap, EveryActionAnswers) {
    DEVTEST_IN_PRIVATE_NET("", [&] {
        InstallTestHandlers();
        // The defaults go in before the two slots below are set, so they cannot overwrite them.
        WfaDeviceUseDefaultHandlers();
        WfaDeviceActionHandlers.GetDeviceInfo = AnswerDeviceInfo;
        WfaDeviceActionHandlers.SetSelectedRegistrar = AnswerSelectedRegistrar;
        CDevice device;
        // One row for each action: the arguments it needs under its own names, and the exact
        // content expected inside its response element, "" where it returns nothing.
        const struct {
            const char* action;
            std::string arguments;
            std::string answer;  // the response element's content
        } rows[] = {
            {"DelAPSettings", "<NewAPSettings>AAAA</NewAPSettings>", ""},
            {"DelSTASettings", "<NewSTASettings>AAAA</NewSTASettings>", ""},
            {"GetAPSettings", "<NewMessage>AAAA</NewMessage>",
             "<NewAPSettings>U2FtcGxlIEJpbmFyeQ==</NewAPSettings>"},
            {"GetDeviceInfo", "", "<NewDeviceInfo>TTE=</NewDeviceInfo>"},
            {"GetSTASettings", "<NewMessage>AAAA</NewMessage>",
             "<NewSTASettings>U2FtcGxlIEJpbmFyeQ==</NewSTASettings>"},
            {"PutMessage", "<NewInMessage>SGk=</NewInMessage>",
             "<NewOutMessage>SGk=</NewOutMessage>"},
            {"PutWLANResponse",
             "<NewMessage>SGk=</NewMessage><NewWLANEventType>2</NewWLANEventType>"
             "<NewWLANEventMAC>00:11:22:33:44:55</NewWLANEventMAC>",
             ""},
            {"RebootAP", "<NewAPSettings>AAAA</NewAPSettings>", ""},
            {"RebootSTA", "<NewSTASettings>AAAA</NewSTASettings>", ""},
            {"ResetAP", "<NewMessage>AAAA</NewMessage>", ""},
            {"ResetSTA", "<NewMessage>AAAA</NewMessage>", ""},
            {"SetAPSettings", "<APSettings>AAAA</APSettings>", ""},
            {"SetSelectedRegistrar", "<NewMessage>AAAA</NewMessage>", ""},
            {"SetSTASettings", "", "<NewSTASettings>U2FtcGxlIEJpbmFyeQ==</NewSTASettings>"},
        };
        const std::string type = kWfaServiceType;
        for (const auto& row : rows) {
            const std::string action = row.action;
            const std::string r = Exchange(device.Port(), SoapRequest(action, row.arguments));
            EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << action << ": " << r;
            // Compared as one unbroken string, so attribute order, namespaces and the absence of
            // any extra content in the response element are checked too.
            const std::string envelope =
                "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<s:Envelope "
                "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" +
                action + "Response xmlns:u=\"" + type + "\">" + row.answer + "</u:" + action +
                "Response></s:Body></s:Envelope>";
            EXPECT_NE(r.find(envelope), std::string::npos) << action << ": " << r;
            // The arguments under a name the action does not publish are missing.
            if (row.arguments.empty()) continue;
            // Well-formed and sent to the same action, but the argument has the wrong name. A slot
            // wired to another action's argument names would show up here or in the check above.
            // Rows without arguments are skipped, having nothing to miss.
            const std::string renamed =
                Exchange(device.Port(), SoapRequest(action, "<NewOther>AAAA</NewOther>"));
            EXPECT_EQ(ErrorCode(renamed), "402 Illegal value") << action;
        }
    });
}

TEST(WfaDeviceHttp, ExpectHeaderOnTheFirstIncompleteRequest) {
    DEVTEST_IN_PRIVATE_NET("", [&] {
        InstallTestHandlers();
        CDevice device;
        const std::string request = SoapRequest("PutMessage", "<NewInMessage>SGk=</NewInMessage>");
        // Index of the first body byte, just past the empty line that ends the header.
        const size_t split = request.find("\r\n\r\n") + 4;
        // Two bytes less than split: the last header line keeps its line end but the empty line is
        // dropped, so another header line can be added before closing the header.
        const std::string header = request.substr(0, split - 2);
        const std::string body = request.substr(split);

        kithttp::CPeer peer(device.Port());
        // The body is held back, so the request is incomplete when the device examines it. The
        // upper-case value must be understood as well.
        peer.Send(header + "Expect: 100-CONTINUE\r\n\r\n");
        EXPECT_NE(peer.ReadUntil("\r\n\r\n", 2000).find("HTTP/1.1 100 Continue\r\n\r\n"),
                  std::string::npos);
        // The interim answer has to go: ReadResponse looks at the first header block it finds, and
        // this one gives no length, so the real response behind it would not be recognised before
        // the time ran out.
        peer.Received().clear();
        peer.Send(body);
        EXPECT_EQ(Between(ReadResponse(peer), "NewOutMessage"), "SGk=");
        // The second request of the connection is not examined.
        peer.Received().clear();
        // The same value gets a 417 on a fresh connection below. Here it is ignored because this
        // connection has already had its first request.
        peer.Send(header + "Expect: something\r\n\r\n");
        peer.Send(body);
        EXPECT_EQ(Between(ReadResponse(peer), "NewOutMessage"), "SGk=");

        // A new connection is needed, as only the first request of each is examined for this
        // header.
        kithttp::CPeer other(device.Port());
        other.Send(header + "Expect: something\r\n\r\n");
        EXPECT_NE(other.ReadUntil("\r\n\r\n", 2000).find("HTTP/1.1 417 Expectation Failed\r\n\r\n"),
                  std::string::npos);
        // The announced body was not sent and is not waited for; the device closes the connection
        // after refusing.
        EXPECT_TRUE(other.ClosedWithin(2000));
    });
}

}  // namespace

namespace {

// An independent client: curl decodes the chunked description and waits for the 100 answer.
TEST(WfaDeviceHttp, IndependentClient) {
    // Checked outside the private network's body. That body runs in a forked child which reports
    // only failures, so a skip in there would count as a pass.
    if (!kithttp::HaveProgram("curl")) GTEST_SKIP() << "curl is not installed";
    DEVTEST_IN_PRIVATE_NET("", [&] {
        InstallTestHandlers();
        CDevice device;
        const std::string base = "http://127.0.0.1:" + std::to_string(device.Port());
        const std::string description = kithttp::RunProgram("curl -s --max-time 5 " + base + "/");
        EXPECT_EQ(description.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?><root", 0), 0u)
            << description;
        EXPECT_EQ(description.substr(description.size() - 7), "</root>");
        // Exchange leaves the chunk sizes in the text, so the other tests only search it for
        // fragments. curl removes them, which lets the length be compared with the device's own.
        EXPECT_EQ(description.size(), size_t(device.Device()->descriptionLength));

        // The body is put between single quotes on the shell's command line below, so it must not
        // contain one itself.
        const std::string body =
            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/"
            "envelope/\"><s:Body><u:PutMessage xmlns:u=\"" +
            std::string(kWfaServiceType) +
            "\"><NewInMessage>SGk=</NewInMessage></u:PutMessage>"
            "</s:Body></s:Envelope>";
        // The Expect header is given by hand, as curl does not add it for so small a body. curl
        // then holds the body back until the 100 arrives or 4 seconds pass, within the 5 allowed
        // in all.
        const std::string answer = kithttp::RunProgram(
            "curl -s --max-time 5 --expect100-timeout 4 -H 'Expect: 100-continue' -H "
            "'Content-Type: text/xml' -H 'SOAPACTION: \"" +
            std::string(kWfaServiceType) + "#PutMessage\"' --data-binary '" + body + "' " + base +
            "/WFAWLANConfig/control");
        EXPECT_EQ(Between(answer, "NewOutMessage"), "SGk=") << answer;
    });
}

}  // namespace
