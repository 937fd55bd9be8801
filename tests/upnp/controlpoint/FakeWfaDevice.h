// A small WFADevice for the control point's tests: a kit HTTP server on its own loop that
// serves a description and an SCPD, answers SUBSCRIBE and the SOAP actions, and records every
// request; plus senders of SSDP datagrams and GENA notifications over loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "upnp/kit/Codecs.h"
#include "upnp/kit/HttpServer.h"
#include "upnp/kit/HttpTestSupport.h"
#include "upnp/kit/KitTestSupport.h"

namespace cptest {

// In a forked child: report the failing line and end the body with it.
#define CP_CHECK(cond)                                                      \
    do {                                                                    \
        if (!(cond)) {                                                      \
            std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            return __LINE__;                                                \
        }                                                                   \
    } while (0)

// Polls for a state that no callback announces.
template <class P>
bool PollUntil(P pred, int ms = 5000) {
    // Time is counted in 10 ms sleeps, not read from a clock, so a slow predicate stretches the
    // limit; the default 5000 allows 500 sleeps.
    for (int waited = 0; waited < ms; waited += 10) {
        if (pred()) return true;
        usleep(10000);
    }
    // One last look after the final sleep; with ms at 0 the loop is skipped and this is the sole
    // check.
    return pred();
}

// Owns copies of its text, so a request can be read after the session's packet is gone. Last()
// returns one with empty fields when nothing matched.
struct SRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

inline std::string Base64(const std::string& bytes) {
    char* text = nullptr;
    const int n = Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()), &text);
    // The encoder's result sets the size, and zero or less yields an empty string. The three bytes
    // "msg" become the four characters "bXNn".
    std::string out(text ? text : "", static_cast<size_t>(n > 0 ? n : 0));
    std::free(text);
    return out;
}

// Two threads meet here: the loop thread records and answers, the test thread reads. m_requests is
// shared under m_state's mutex; the string answers have no lock, so they must be set before a
// request can read them, while the two atomics may be changed during a scenario.
class CFakeDevice {
public:
    // The server is attached and its port read before the loop thread starts, so Port() and
    // Location() are fixed from then on and need no lock.
    explicit CFakeDevice(const std::string& udn) : m_udn(udn) {
        m_server = CreateHttpServer(m_loop.Loop(), 5, 0, OnSession, this);
        m_port = HttpServerGetPort(m_server);
        m_loop.Start();
    }
    uint16_t Port() const { return m_port; }
    std::string Location() const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/desc.xml";
    }
    // The service URLs are relative and there is no URLBase, so the control point must resolve
    // them against Location(). "WFAWLANConfig/control" then arrives in Answer() as
    // "/WFAWLANConfig/control". The UDN is given without its "uuid:" prefix, which is added here.
    std::string Description() const {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?><root "
               "xmlns=\"urn:schemas-upnp-org:device-1-0\">"
               "<specVersion><major>1</major><minor>0</minor></specVersion><device><deviceType>"
               "urn:schemas-wifialliance-org:device:WFADevice:1</deviceType><friendlyName>WFADevice"
               "</friendlyName><UDN>uuid:" +
               m_udn +
               "</UDN><serviceList><service><serviceType>"
               "urn:schemas-wifialliance-org:service:WFAWLANConfig:1</serviceType><serviceId>"
               "urn:wifialliance-org:serviceId:WFAWLANConfig1</serviceId><SCPDURL>WFAWLANConfig/"
               "scpd.xml"
               "</SCPDURL><controlURL>WFAWLANConfig/control</controlURL><eventSubURL>WFAWLANConfig/"
               "event"
               "</eventSubURL></service></serviceList></device></root>";
    }

    // What the device answers; set before the control point asks.
    std::atomic<int> m_scpdStatus{200};
    // SIDs answered (none when empty).
    std::string m_sid = "uuid:sid-0001";
    std::string m_laterSid = "uuid:sid-0001";  // the answer to every SUBSCRIBE after the first
    std::string m_timeout = "Second-180";
    std::string m_deviceInfo = "device-info-M1";
    std::string m_outMessage = "out-message-M3";
    std::atomic<int> m_emptyOutMessages{0};  // PutMessage answers with an empty NewOutMessage

    kittest::CWaitable m_state;
    // The class only appends to this list, so Count() and WaitFor() see totals since construction,
    // not since the last call.
    std::vector<SRequest> m_requests;  // guarded by m_state

    // An empty path matches every path; otherwise the whole path must be equal, query included.
    size_t Count(const std::string& method, const std::string& path = "") {
        std::lock_guard<std::mutex> g(m_state.Mutex());
        size_t n = 0;
        for (const SRequest& r : m_requests)
            if (r.method == method && (path.empty() || r.path == path)) ++n;
        return n;
    }
    // The count is a running total. To wait for one more request, take Count() first and pass that
    // plus one.
    bool WaitFor(const std::string& method, const std::string& path, size_t count, int ms = 5000) {
        return m_state.WaitUntil(
            [&] {
                // Counted in place because Count() locks the same mutex itself; the predicate
                // relies on WaitUntil holding it during the call.
                size_t n = 0;
                for (const SRequest& r : m_requests)
                    if (r.method == method && (path.empty() || r.path == path)) ++n;
                // At least, not exactly: several requests may arrive between two checks.
                return n >= count;
            },
            ms);
    }
    SRequest Last(const std::string& method) {
        std::lock_guard<std::mutex> g(m_state.Mutex());
        // Searched from the newest end and returned as a copy, since a later push_back may move
        // the vector's elements.
        for (auto it = m_requests.rbegin(); it != m_requests.rend(); ++it)
            if (it->method == method) return *it;
        return SRequest();
    }

private:
    static void OnSession(HttpSession* session, void* tag) {
        session->OnReceive = OnReceive;
        // The tag is the device passed to CreateHttpServer; keeping it on the session lets the
        // static OnReceive find its object again.
        session->user = tag;
    }
    static void Send(HttpSession* session, int status, const std::string& extra,
                     const std::string& body) {
        // The extra text is pasted in as it stands, so it must be empty or consist of whole header
        // lines that each end in CRLF. An empty body still announces a length of 0, which tells
        // the peer where the answer ends.
        std::string text = "HTTP/1.1 " + std::to_string(status) + " X\r\n" + extra +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        // The text is a local that is gone on return, so the buffer mode given must not leave the
        // session pointing into it.
        HttpSessionSendRaw(session, &text[0], static_cast<int32_t>(text.size()), kBufferCopy, 1);
    }
    static void OnReceive(HttpSession* session, int code, HttpPacket* packet, char* body, int32_t*,
                          int32_t length, int done) {
        // Calls before the request is complete are passed over without keeping anything, so the
        // body of the final call is taken as the whole.
        if (!done || packet == nullptr || code != 0) return;
        CFakeDevice* self = static_cast<CFakeDevice*>(session->user);
        SRequest r;
        r.method.assign(packet->method, static_cast<size_t>(packet->methodLength));
        r.path.assign(packet->path, static_cast<size_t>(packet->pathLength));
        for (HttpHeader* h = packet->firstHeader; h; h = h->next) {
            std::string name(h->name, static_cast<size_t>(h->nameLength));
            // The cast to unsigned char matters: tolower is undefined for negative char values.
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A repeated header overwrites the earlier one, so the last value is kept.
            r.headers[name].assign(h->value, static_cast<size_t>(h->valueLength));
        }
        if (body && length > 0) r.body.assign(body, static_cast<size_t>(length));
        // Recorded before it is answered, so a test that has seen the answer's effect also finds
        // the request in the list.
        self->m_state.Update([&] { self->m_requests.push_back(r); });
        self->Answer(session, r);
    }
    void Answer(HttpSession* session, const SRequest& r) {
        const std::string xml = "Content-Type: text/xml\r\n";
        // A prefix match, so "/desc.xml?moved" gets the same description while the recorded path
        // still tells the two locations apart.
        if (r.method == "GET" && r.path.compare(0, 5, "/desc") == 0)
            return Send(session, 200, xml, Description());
        if (r.method == "GET" && r.path == "/WFAWLANConfig/scpd.xml")
            return Send(
                session, m_scpdStatus, xml,
                m_scpdStatus != 200
                    ? ""
                    : "<?xml version=\"1.0\"?><scpd><actionList><action><name>GetDeviceInfo</name>"
                      "</action></actionList><serviceStateTable/></scpd>");
        if (r.method == "SUBSCRIBE") {
            // The post-increment picks m_sid for the first SUBSCRIBE alone; renewals and fresh
            // subscriptions after it both get m_laterSid.
            const std::string sid = m_subscribes++ == 0 ? m_sid : m_laterSid;
            // With an empty SID the header is left out altogether rather than sent without a
            // value.
            return Send(
                session, 200,
                (sid.empty() ? "" : "SID: " + sid + "\r\n") + "TIMEOUT: " + m_timeout + "\r\n", "");
        }
        if (r.method == "POST") {
            // A POST is told apart by this header, not by its path. Without the header the action
            // is empty and falls through to the generic response below.
            auto it = r.headers.find("soapaction");
            const std::string action = it == r.headers.end() ? "" : it->second;
            const std::string head =
                "<?xml version=\"1.0\"?><s:Envelope "
                "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>";
            const std::string ns =
                " xmlns:u=\"urn:schemas-wifialliance-org:service:WFAWLANConfig:1\"";
            // The '#' and the closing quote delimit the name, so an action whose name merely
            // contains this one does not match.
            if (action.find("#GetDeviceInfo\"") != std::string::npos)
                return Send(session, 200, xml,
                            head + "<u:GetDeviceInfoResponse" + ns + "><NewDeviceInfo>" +
                                Base64(m_deviceInfo) +
                                "</NewDeviceInfo></u:GetDeviceInfoResponse></s:Body></s:Envelope>");
            // The counter is tested before it drops: from 1, the first answer is empty and the
            // next sees 0 and carries m_outMessage.
            if (action.find("#PutMessage\"") != std::string::npos)
                return Send(session, 200, xml,
                            head + "<u:PutMessageResponse" + ns + "><NewOutMessage>" +
                                (m_emptyOutMessages-- > 0 ? "" : Base64(m_outMessage)) +
                                "</NewOutMessage></u:PutMessageResponse></s:Body></s:Envelope>");
            // Other actions get a response element without out-arguments. EveryActionOnTheWire
            // expects error 0 where none is needed and -2 for the invokes that want data.
            return Send(session, 200, xml, head + "<u:Response" + ns + "/></s:Body></s:Envelope>");
        }
        Send(session, 404, "", "");
    }

    std::string m_udn;
    int m_subscribes = 0;  // loop thread only
    // Declared after the answers and m_requests, so it is destroyed before them.
    kittest::CLoopThread m_loop;
    HttpServer* m_server = nullptr;
    uint16_t m_port = 0;
};

// One SSDP datagram to the control point's port 1900 on loopback, from the given address.
inline void SendSsdp(const std::string& datagram, const char* from = "127.0.0.1") {
    const int fd = kittest::BoundSocket(SOCK_DGRAM, from);
    struct sockaddr_in to = kittest::Ipv4("127.0.0.1", 1900);
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<struct sockaddr*>(&to),
           sizeof to);
    close(fd);
}

inline std::string Alive(const std::string& udn, const std::string& location, int maxAge) {
    // The max-age is in seconds, but tests that shorten Duration::UpnpCpSecond make it pass
    // faster: 5 at 20 ms each is over after 100 ms.
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=" +
           std::to_string(maxAge) + "\r\nLOCATION: " + location +
           "\r\nNT: urn:schemas-wifialliance-org:device:WFADevice:1\r\nNTS: ssdp:alive\r\nUSN: "
           "uuid:" +
           udn + "::urn:schemas-wifialliance-org:device:WFADevice:1\r\n\r\n";
}

inline std::string Byebye(const std::string& udn) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: "
           "urn:schemas-wifialliance-org:device:WFADevice:1\r\nNTS: ssdp:byebye\r\nUSN: uuid:" +
           udn + "::urn:schemas-wifialliance-org:device:WFADevice:1\r\n\r\n";
}

// A GENA notification from the given source address; returns the status line answered.
inline std::string Notify(uint16_t port, const std::string& path, const std::string& sid,
                          const std::string& body, const char* from = "127.0.0.1") {
    const int fd = kittest::BoundSocket(SOCK_STREAM, from);
    struct sockaddr_in to = kittest::Ipv4("127.0.0.1", port);
    std::string answer;
    // If the connection fails, the answer stays empty and the caller's comparison with a status
    // line fails.
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof to) == 0) {
        const std::string text =
            "NOTIFY " + path + " HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(port) +
            "\r\nCONTENT-TYPE: text/xml\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nSID: " + sid +
            "\r\nSEQ: 0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would kill the test process.
        send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        char buf[512];
        struct timeval tv {
            5, 0
        };
        // Bounds the recv below to five seconds; on a timeout it returns -1 and the answer stays
        // empty.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) answer.assign(buf, static_cast<size_t>(n));
    }
    close(fd);
    const size_t eol = answer.find("\r\n");
    return eol == std::string::npos ? answer : answer.substr(0, eol);
}

inline std::string WlanEventBody(const std::string& value) {
    // The value is raw bytes, encoded as one piece. The loopback test builds it from a type byte,
    // 17 characters of MAC text and the message, so "enrollee-M1" makes 1 + 17 + 11 = 29 bytes.
    return "<?xml version=\"1.0\"?><e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">"
           "<e:property><STAStatus>1</STAStatus></e:property><e:property><APStatus>1</APStatus>"
           "</e:property><e:property><WLANEvent>" +
           Base64(value) + "</WLANEvent></e:property></e:propertyset>";
}

// The port of a CALLBACK header "<http://a.b.c.d:port/path>".
inline uint16_t CallbackPort(const std::string& callback) {
    // The last colon is the one before the port; the first belongs to "http:". atoi then stops at
    // the slash, so ":4321/e>" gives 4321. The path must not contain a colon.
    const size_t colon = callback.rfind(':');
    return colon == std::string::npos
               ? 0
               : static_cast<uint16_t>(std::atoi(callback.c_str() + colon + 1));
}

}  // namespace cptest
