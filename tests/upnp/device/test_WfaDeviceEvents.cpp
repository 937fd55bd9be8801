// GENA subscriptions and events, SSDP notices and search answers of the device.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "aplock/ApLock.h"
#include "upnp/device/WfaDevice.h"

using namespace devtest;

namespace {

std::string CallbackTo(uint16_t port, const std::string& path = "/notify") {
    return "<http://127.0.0.1:" + std::to_string(port) + path + ">";
}

std::string Unsubscribe(uint16_t port, const std::string& sid) {
    return Exchange(port, "UNSUBSCRIBE /WFAWLANConfig/event HTTP/1.1\r\nHOST: x\r\nSID: " + sid +
                              "\r\nContent-Length: 0\r\n\r\n");
}

TEST(WfaDeviceGena, SubscribeNotifyRenewUnsubscribe) {
    DEVTEST_IN_PRIVATE_NET("", [&] {
        CDevice device;
        const uint16_t port = device.Port();
        WfaDeviceSetSTAStatus(device.Device(), 1);
        WfaDeviceSetAPStatus(device.Device(), 1);
        WfaDeviceSetWLANEvent(device.Device(), reinterpret_cast<const unsigned char*>("abc"), 3);
        CNotifyReceiver receiver;

        const std::string answer =
            Subscribe(port, CallbackTo(receiver.Port()), "TIMEOUT: Second-100000\r\n");
        ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
        const std::string sid = HeaderValue(answer, "SID");
        EXPECT_EQ(sid.size(), 41u);
        EXPECT_EQ(sid.rfind("uuid:", 0), 0u);
        EXPECT_EQ(sid[13], '-');
        EXPECT_EQ(HeaderValue(answer, "TIMEOUT"), "Second-7200");
        EXPECT_EQ(g_externalRegistrarCount.load(), 1);

        std::vector<std::string> got = receiver.WaitFor(1);
        ASSERT_EQ(got.size(), 1u);
        const std::string& initial = got[0];
        EXPECT_EQ(initial.rfind("NOTIFY /notify HTTP/1.1\r\n", 0), 0u) << initial;
        EXPECT_EQ(HeaderValue(initial, "SID"), sid);
        EXPECT_EQ(HeaderValue(initial, "SEQ"), "0");
        EXPECT_EQ(HeaderValue(initial, "NT"), "upnp:event");
        EXPECT_EQ(Between(initial, "STAStatus"), "1");
        EXPECT_EQ(Between(initial, "APStatus"), "1");
        EXPECT_EQ(Between(initial, "WLANEvent"), "YWJj");
        const size_t bodyStart = initial.find("\r\n\r\n") + 4;
        EXPECT_EQ(HeaderValue(initial, "Content-Length"),
                  std::to_string(initial.size() - bodyStart));

        WfaDeviceSetAPStatus(device.Device(), 7);
        got = receiver.WaitFor(2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(HeaderValue(got[1], "SEQ"), "1");
        EXPECT_EQ(Between(got[1], "APStatus"), "7");
        EXPECT_EQ(got[1].find("STAStatus"), std::string::npos);

        // A renewal is held to the cap of new subscriptions, so no one keeps a slot for days.
        const std::string renewal =
            Exchange(port, "SUBSCRIBE /WFAWLANConfig/event HTTP/1.1\r\nHOST: x\r\nSID: " + sid +
                               "\r\nTIMEOUT: Second-100000\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(HeaderValue(renewal, "TIMEOUT"), "Second-7200") << renewal;
        const std::string shortRenewal =
            Exchange(port, "SUBSCRIBE /WFAWLANConfig/event HTTP/1.1\r\nHOST: x\r\nSID: " + sid +
                               "\r\nTIMEOUT: Second-300\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(HeaderValue(shortRenewal, "TIMEOUT"), "Second-300") << shortRenewal;
        EXPECT_EQ(HeaderValue(renewal, "SID"), sid);
        const std::string badRenewal =
            Exchange(port, "SUBSCRIBE /WFAWLANConfig/event HTTP/1.1\r\nHOST: x\r\nSID: " +
                               sid.substr(0, 40) + "\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(badRenewal.rfind("HTTP/1.1 412 Precondition Failed\r\n", 0), 0u) << badRenewal;

        EXPECT_EQ(Unsubscribe(port, sid).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
        EXPECT_EQ(Unsubscribe(port, sid).rfind("HTTP/1.1 412 Invalid SID\r\n", 0), 0u);
        // The count keeps the value of the last addition.
        EXPECT_EQ(g_externalRegistrarCount.load(), 1);
        WfaDeviceSetAPStatus(device.Device(), 8);
        EXPECT_EQ(receiver.WaitFor(3, 300).size(), 2u);
    });
}

TEST(WfaDeviceGena, Refusals) {
    DEVTEST_IN_PRIVATE_NET("", [&] {
        CDevice device;
        const uint16_t port = device.Port();
        struct {
            const char* name;
            std::string request;
            const char* statusLine;
        } cases[] = {
            {"other path",
             "SUBSCRIBE /other HTTP/1.1\r\nHOST: x\r\nCALLBACK: <http://127.0.0.1:9/>\r\n\r\n",
             "HTTP/1.1 412 Invalid Service Name\r\n"},
            {"no scheme",
             "SUBSCRIBE /WFAWLANConfig/event HTTP/1.1\r\nCALLBACK: <127.0.0.1:9/>\r\n\r\n",
             "HTTP/1.1 412 Precondition Failed\r\n"},
            {"no callback", "SUBSCRIBE /WFAWLANConfig/event HTTP/1.1\r\nHOST: x\r\n\r\n",
             "HTTP/1.1 412 Precondition Failed\r\n"},
            {"another host",
             "SUBSCRIBE /WFAWLANConfig/event HTTP/1.1\r\nCALLBACK: <http://10.1.2.3:9/>\r\n\r\n",
             "HTTP/1.1 412 Precondition Failed\r\n"},
            {"https callback",
             "SUBSCRIBE /WFAWLANConfig/event HTTP/1.1\r\nCALLBACK: <https://127.0.0.1:9/>\r\n\r\n",
             "HTTP/1.1 412 Precondition Failed\r\n"},
            {"other scheme",
             "SUBSCRIBE /WFAWLANConfig/event HTTP/1.1\r\nCALLBACK: <ftp://127.0.0.1:9/>\r\n\r\n",
             "HTTP/1.1 412 Precondition Failed\r\n"},
            {"bad port",
             "SUBSCRIBE /WFAWLANConfig/event HTTP/1.1\r\nCALLBACK: "
             "<http://127.0.0.1:99999/>\r\n\r\n",
             "HTTP/1.1 412 Precondition Failed\r\n"},
            {"unsubscribe elsewhere", "UNSUBSCRIBE /other HTTP/1.1\r\nSID: uuid:x\r\n\r\n",
             "HTTP/1.1 412 Invalid Service Name\r\n"},
        };
        for (const auto& c : cases) {
            const std::string r = Exchange(port, c.request);
            EXPECT_EQ(r.rfind(c.statusLine, 0), 0u) << c.name << ": " << r;
        }
        EXPECT_EQ(device.Device()->subscriberCount, 0);
    });
}

std::string SubscribeFrom(const char* host, uint16_t port, uint16_t receiverPort,
                          const std::string& extra = "") {
    return ExchangeFrom(host, port,
                        std::string("SUBSCRIBE /WFAWLANConfig/event HTTP/1.1\r\nHOST: x\r\n"
                                    "CALLBACK: <http://") +
                            host + ":" + std::to_string(receiverPort) +
                            "/notify>\r\nNT: upnp:event\r\n" + extra + "Content-Length: 0\r\n\r\n");
}

TEST(WfaDeviceGena, SubscriberLimitExpiryAndFailedDelivery) {
    DEVTEST_IN_PRIVATE_NET("", [&] {
        CDevice device;
        const uint16_t port = device.Port();
        // Hosts on the loopback network, each with its own event receiver.
        const char* hosts[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
        std::vector<std::unique_ptr<CNotifyReceiver>> receivers;
        for (const char* h : hosts) receivers.emplace_back(new CNotifyReceiver(0, true, h));
        auto subscribe = [&](int host, const std::string& extra = "") {
            return SubscribeFrom(hosts[host], port, receivers[size_t(host)]->Port(), extra);
        };
        const std::string tooMany = "HTTP/1.1 412 Too Many Subscribers\r\n";

        // One host fills no more than its share of the table; the others still get slots.
        for (int i = 0; i < kWfaMaxSubscribersPerHost; ++i)
            EXPECT_EQ(
                subscribe(0, i == 0 ? "TIMEOUT: Second-10\r\n" : "").rfind("HTTP/1.1 200 OK", 0),
                0u);
        EXPECT_EQ(subscribe(0).rfind(tooMany, 0), 0u);
        int live = kWfaMaxSubscribersPerHost;
        for (int host = 1; live < kWfaMaxSubscribers; ++host)
            for (int i = 0; i < kWfaMaxSubscribersPerHost && live < kWfaMaxSubscribers; ++i, ++live)
                EXPECT_EQ(subscribe(host).rfind("HTTP/1.1 200 OK", 0), 0u) << host;
        // The table is full for a host that has none yet.
        EXPECT_EQ(subscribe(4).rfind(tooMany, 0), 0u);
        // The first one's 10 s pass: the next addition finds it expired.
        FakeNow() += 11000;
        EXPECT_EQ(subscribe(4).rfind("HTTP/1.1 200 OK", 0), 0u);
        EXPECT_EQ(g_externalRegistrarCount.load(), kWfaMaxSubscribers);
        EXPECT_EQ(subscribe(0).rfind(tooMany, 0), 0u);

        // A subscriber whose NOTIFY goes undelivered is dropped after the first failure.
        CNotifyReceiver dropper(0, false);
        WfaDeviceStack* d = device.Device();
        FakeNow() += 8000 * 1000;  // every subscriber expires
        ASSERT_EQ(Subscribe(port, CallbackTo(dropper.Port())).rfind("HTTP/1.1 200 OK", 0), 0u);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int count = 1;
        while (std::chrono::steady_clock::now() < deadline) {
            device.Loop().Run([&] {
                sem_wait(&d->lock);
                count = d->subscriberCount;
                sem_post(&d->lock);
            });
            if (count == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(count, 0);
    });
}

TEST(WfaDeviceGena, CallbackWithoutPortGoesToPort80) {
    DEVTEST_IN_PRIVATE_NET("", [&] {
        CDevice device;
        CNotifyReceiver receiver(80);
        ASSERT_EQ(receiver.Port(), 80);
        const std::string answer = Subscribe(device.Port(), "<http://127.0.0.1>");
        ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
        std::vector<std::string> got = receiver.WaitFor(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].rfind("NOTIFY / HTTP/1.1\r\n", 0), 0u) << got[0];
        EXPECT_EQ(HeaderValue(got[0], "HOST"), "127.0.0.1:80");
    });
}

// A UDP socket on the private network's interface, joined to the SSDP group.
class CSsdpPeer {
public:
    explicit CSsdpPeer(uint16_t port) {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        struct sockaddr_in a = kittest::Ipv4(port == 1900 ? "0.0.0.0" : kVethAddress, port);
        bind(m_fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
        struct ip_mreq m {};
        m.imr_multiaddr.s_addr = inet_addr("239.255.255.250");
        m.imr_interface.s_addr = inet_addr(kVethAddress);
        setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
        if (port == 1900) {
            m.imr_interface.s_addr = inet_addr(kSecondVethAddress);
            setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
        }
        struct in_addr i;
        i.s_addr = inet_addr(kVethAddress);
        setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &i, sizeof i);
    }
    ~CSsdpPeer() { close(m_fd); }
    void Search(const std::string& st, const std::string& mx) {
        std::string text =
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n";
        if (!mx.empty()) text += "MX: " + mx + "\r\n";
        text += "ST: " + st + "\r\n\r\n";
        struct sockaddr_in to = kittest::Ipv4("239.255.255.250", 1900);
        sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<struct sockaddr*>(&to),
               sizeof to);
    }
    // Datagrams that arrive within ms.
    std::vector<std::string> Collect(int ms, const std::string& filter = "") {
        std::vector<std::string> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (kittest::ReadableBefore(m_fd, end)) {
            char buf[4096];
            ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0) continue;
            std::string d(buf, size_t(n));
            if (filter.empty() || d.find(filter) != std::string::npos) out.push_back(d);
        }
        return out;
    }

private:
    int m_fd = -1;
};

TEST(WfaDeviceSsdp, ByebyeThenTwoBurstsOfAliveNoticesOnEveryInterface) {
    DEVTEST_IN_PRIVATE_NET(kTwoVethSetup, [&] {
        CSsdpPeer listener(1900);
        CDevice device(1800);
        const std::vector<std::string> got = listener.Collect(800, "NOTIFY * HTTP/1.1");
        const std::string uuid = "uuid:08090a2c-1e43-b58f-2511-5eeba2a30bfa";
        const char* interfaces[2] = {kVethAddress, kSecondVethAddress};
        int byebye = 0;
        int alive[2][5] = {};
        bool byebyeFirst = true;
        for (const std::string& d : got) {
            if (d.find("NTS: ssdp:byebye") != std::string::npos) {
                ++byebye;
                for (auto& perInterface : alive)
                    for (int n : perInterface)
                        if (n) byebyeFirst = false;
                continue;
            }
            int where = -1;
            for (int i = 0; i < 2; ++i)
                if (d.find("LOCATION: http://" + std::string(interfaces[i]) + ":" +
                           std::to_string(device.Port()) + "/\r\n") != std::string::npos)
                    where = i;
            ASSERT_NE(where, -1) << d;
            EXPECT_NE(d.find("CACHE-CONTROL: max-age=1800\r\n"), std::string::npos);
            const std::string nt = HeaderValue(d, "NT");
            const std::string usn = HeaderValue(d, "USN");
            if (nt == "upnp:rootdevice" && usn == uuid + "::upnp:rootdevice")
                ++alive[where][1];
            else if (nt == uuid && usn == uuid)
                ++alive[where][2];
            else if (nt == kWfaDeviceType && usn == uuid + "::" + kWfaDeviceType)
                ++alive[where][3];
            else if (nt == kWfaServiceType && usn == uuid + "::" + kWfaServiceType)
                ++alive[where][4];
            else
                ADD_FAILURE() << d;
        }
        // Each kind twice per interface, byebye and alive alike.
        EXPECT_EQ(byebye, 16);
        EXPECT_TRUE(byebyeFirst);
        for (int i = 0; i < 2; ++i)
            for (int k = 1; k <= 4; ++k)
                EXPECT_EQ(alive[i][k], 2) << interfaces[i] << " kind " << k;
    });
}

TEST(WfaDeviceSsdp, SearchAnswers) {
    DEVTEST_IN_PRIVATE_NET(kVethSetup, [&] {
        CDevice device;
        CSsdpPeer searcher(0);
        // Past the start-up notices, which are multicast and not for this socket anyway.
        const std::string uuid = "uuid:08090a2c-1e43-b58f-2511-5eeba2a30bfa";
        struct {
            std::string st;
            std::string mx;
            size_t answers;
            std::string answerSt;
        } cases[] = {
            {"ssdp:all", "0", 4, ""},
            {"upnp:rootdevice", "1", 1, "upnp:rootdevice"},
            {uuid, "0", 1, uuid},
            {"urn:schemas-wifialliance-org:device:WFADevice:1", "2", 1,
             "urn:schemas-wifialliance-org:device:WFADevice:1"},
            {"urn:schemas-wifialliance-org:device:WFADevice:2", "0", 0, ""},
            {"urn:schemas-wifialliance-org:service:WFAWLANConfig:1", "0", 1,
             "urn:schemas-wifialliance-org:service:WFAWLANConfig:1"},
            {"upnp:rootdevice", "", 0, ""},
            {"upnp:rootdevice", "x", 0, ""},
            {"urn:other:device:X:1", "0", 0, ""},
        };
        for (const auto& c : cases) {
            searcher.Search(c.st, c.mx);
            // MX seconds are 20 ms here.
            const std::vector<std::string> got = searcher.Collect(300, "HTTP/1.1 200 OK");
            EXPECT_EQ(got.size(), c.answers) << c.st << " MX " << c.mx;
            for (const std::string& d : got) {
                EXPECT_NE(d.find("EXT:\r\n"), std::string::npos);
                EXPECT_NE(
                    d.find("LOCATION: http://10.77.0.1:" + std::to_string(device.Port()) + "/\r\n"),
                    std::string::npos);
                if (!c.answerSt.empty()) {
                    EXPECT_EQ(HeaderValue(d, "ST"), c.answerSt) << d;
                }
            }
        }
        // MX 30 counts as 10: answered within 10 of the test's short seconds.
        searcher.Search("upnp:rootdevice", "30");
        EXPECT_EQ(searcher.Collect(10 * 20 + 150, "HTTP/1.1 200 OK").size(), 1u);
    });
}

// A search multicast on the interface of address via, from the given source address; what
// came back within ms, with the address each answer came from.
std::vector<std::pair<std::string, std::string>> SearchFrom(const char* source, const char* via,
                                                            const std::string& st, int ms) {
    const int fd = kittest::BoundSocket(SOCK_DGRAM, source);
    std::vector<std::pair<std::string, std::string>> out;
    if (fd < 0) {
        ADD_FAILURE() << "bind " << source;
        return out;
    }
    const std::string text =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 0\r\n"
        "ST: " +
        st + "\r\n\r\n";
    struct in_addr out_if;
    out_if.s_addr = inet_addr(via);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out_if, sizeof out_if);
    struct sockaddr_in to = kittest::Ipv4("239.255.255.250", 1900);
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (kittest::ReadableBefore(fd, end)) {
        char buf[4096];
        struct sockaddr_in sender {};
        socklen_t length = sizeof sender;
        const ssize_t n =
            recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr*>(&sender), &length);
        if (n > 0) out.emplace_back(inet_ntoa(sender.sin_addr), std::string(buf, size_t(n)));
    }
    close(fd);
    return out;
}

// With two interfaces, a searcher hears of the device once per target, from the interface on
// its own link and naming only that one; a searcher on no link of the device (its search came
// through a router) hears nothing.
TEST(WfaDeviceSsdp, SearchersAreAnsweredOnlyFromTheirOwnLink) {
    // 10.99.0.5 stands for a host behind a router: an address on no link of the device.
    const std::string setup = std::string(kTwoVethSetup) + " && ip addr add 10.99.0.5/32 dev lo";
    DEVTEST_IN_PRIVATE_NET(setup.c_str(), [&] {
        CDevice device;
        const std::string port = std::to_string(device.Port());
        struct {
            const char* source;
            const char* via;
            const char* st;
            size_t answers;
            const char* interface;
        } cases[] = {
            {kVethAddress, kVethAddress, "upnp:rootdevice", 1, kVethAddress},
            {kSecondVethAddress, kSecondVethAddress, "upnp:rootdevice", 1, kSecondVethAddress},
            {kSecondVethAddress, kSecondVethAddress, "ssdp:all", 4, kSecondVethAddress},
            // Heard on the first interface, from a host on the second one's link.
            {kSecondVethAddress, kVethAddress, "upnp:rootdevice", 1, kSecondVethAddress},
            {"10.99.0.5", kVethAddress, "upnp:rootdevice", 0, ""},
            {"10.99.0.5", kSecondVethAddress, "ssdp:all", 0, ""},
        };
        for (const auto& c : cases) {
            const auto got = SearchFrom(c.source, c.via, c.st, 300);
            EXPECT_EQ(got.size(), c.answers) << c.source << " " << c.st;
            for (const auto& answer : got) {
                EXPECT_EQ(answer.first, c.interface) << c.source;
                EXPECT_NE(answer.second.find("LOCATION: http://" + std::string(c.interface) + ":" +
                                             port + "/\r\n"),
                          std::string::npos)
                    << answer.second;
            }
        }
    });
}

}  // namespace

namespace {

// Another SSDP user holds port 1900: the device keeps serving HTTP, and the process lives on.
TEST(WfaDeviceSsdp, PortTakenLeavesTheDeviceServing) {
    DEVTEST_IN_PRIVATE_NET(kVethSetup, [&] {
        const int holder = kittest::BoundSocket(SOCK_DGRAM, "0.0.0.0", 1900);
        ASSERT_GE(holder, 0);
        {
            CDevice device;
            EXPECT_EQ(device.Device()->ssdpListen, nullptr);
            const std::string description =
                Exchange(device.Port(), "GET / HTTP/1.1\r\nHOST: x\r\n\r\n");
            EXPECT_EQ(description.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << description;
        }
        close(holder);
    });
}

}  // namespace
