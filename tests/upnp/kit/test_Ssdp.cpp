#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KitTestSupport.h"
#include "support/Hex.h"
#include "upnp/kit/Ssdp.h"

namespace {

const char kTarget[] = "urn:schemas-wifialliance-org:device:WFADevice:1";

struct CReport {
    std::string usn;
    int alive;
    std::string location;  // "-" for none
    int32_t maxAge;
    int kind;
    bool operator==(const CReport& o) const {
        return usn == o.usn && alive == o.alive && location == o.location && maxAge == o.maxAge &&
               kind == o.kind;
    }
};

std::ostream& operator<<(std::ostream& os, const CReport& r) {
    return os << '{' << r.usn << ',' << r.alive << ',' << r.location << ',' << r.maxAge << ','
              << r.kind << '}';
}

struct CReports {
    kittest::CWaitable w;
    std::vector<CReport> list;
    std::vector<uint32_t> senders;  // one per report
};

void OnResult(SsdpSearcher*, char* usn, int alive, char* location, int32_t maxAge, int kind,
              uint32_t sender, void* user) {
    CReports* r = static_cast<CReports*>(user);
    CReport rep{usn, alive, location ? location : "-", maxAge, kind};
    r->w.Update([&] {
        r->list.push_back(rep);
        r->senders.push_back(sender);
    });
}

TEST(KitSsdp, DatagramRules) {
    // The record as CreateSsdpSearcher fills it for the WFADevice target; no sockets.
    CReports reports;
    SsdpSearcher s;
    memset(&s, 0, sizeof s);
    std::string target = kTarget;
    s.target = &target[0];
    s.targetLength = static_cast<int32_t>(target.size());
    s.typePrefixLength = s.targetLength - 1;
    s.version = 1;
    s.OnSearchResult = OnResult;
    s.user = &reports;
    const uint32_t sender = inet_addr("127.0.1.1");
    const std::string loc = "http://127.0.1.1:8080/desc.xml";
    const std::string notify = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n";

    struct Case {
        std::string datagram;
        std::vector<CReport> expected;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: " + loc +
             "\r\nUSN: uuid:abc::urn:x\r\nST: anything\r\n\r\n",
         {{"abc", -1, loc, 1800, 1}}},
        // No CACHE-CONTROL: 0, whatever came before.
        {"HTTP/1.1 200 OK\r\nlocation: " + loc + "\r\nusn: uuid:def\r\n\r\n",
         {{"def", -1, loc, 0, 1}}},
        {"HTTP/1.1 200 OK\r\nCache-Control: no-cache, max-age = 60 \r\nLOCATION: " + loc +
             "\r\nUSN: uuid:g::x\r\n\r\n",
         {{"g", -1, loc, 60, 1}}},
        // A location on another host than the sender is not believed.
        {"HTTP/1.1 200 OK\r\nLOCATION: http://127.0.9.9/d.xml\r\nUSN: uuid:h\r\n\r\n", {}},
        {"HTTP/1.1 404 Not Found\r\nLOCATION: " + loc + "\r\nUSN: uuid:i\r\n\r\n", {}},
        {"HTTP/1.1 200 OK\r\nUSN: uuid:j\r\n\r\n", {}},
        // A USN too short for its "uuid:" prefix gives no UDN.
        {"HTTP/1.1 200 OK\r\nLOCATION: " + loc + "\r\nUSN: uu\r\n\r\n", {{"", -1, loc, 0, 1}}},
        {notify +
             "NT: urn:schemas-wifialliance-org:device:WFADevice:2\r\nNTS: ssdp:alive\r\n"
             "LOCATION: " +
             loc + "\r\nCACHE-CONTROL: max-age=900\r\nUSN: uuid:k::urn:y\r\n\r\n",
         {{"k", -1, loc, 900, 2}}},
        {notify +
             "NT: urn:schemas-wifialliance-org:device:WFADevice:0\r\nNTS: ssdp:alive\r\n"
             "LOCATION: " +
             loc + "\r\nUSN: uuid:l\r\n\r\n",
         {}},
        {notify +
             "NT: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nNTS: ssdp:alive\r\n"
             "LOCATION: " +
             loc + "\r\nUSN: uuid:m\r\n\r\n",
         {}},
        {notify + "NT: urn:schemas-wifialliance-org:device:WFADevice:1\r\nNTS: ssdp:alive\r\n"
                  "LOCATION: http://127.0.9.9/d.xml\r\nUSN: uuid:n\r\n\r\n",
         {}},
        // A byebye counts whatever its NT, and needs no location.
        {notify + "NT: urn:other:1\r\nNTS: ssdp:byebye\r\nUSN: uuid:o::urn:other:1\r\n\r\n",
         {{"o", 0, "-", 0, 2}}},
        {"M-SEARCH * HTTP/1.1\r\nST: " + std::string(kTarget) +
             "\r\nMAN: \"ssdp:discover\"\r\n\r\n",
         {}},
        {"not http at all", {}},
        {"HTTP/1.1 200 OK\r\nbroken line\r\n\r\n", {}},
    };
    for (const Case& c : cases) {
        reports.list.clear();
        reports.senders.clear();
        std::vector<char> buf(c.datagram.begin(), c.datagram.end());
        buf.push_back('\0');
        SsdpHandleDatagram(&s, buf.data(), static_cast<int32_t>(c.datagram.size()), sender);
        EXPECT_EQ(reports.list, c.expected) << c.datagram;
        // A byebye has no location to vouch for it: its receiver checks the sender.
        EXPECT_EQ(reports.senders, std::vector<uint32_t>(c.expected.size(), sender)) << c.datagram;
    }
}

// The independent SSDP peer: sees the M-SEARCHes, then answers and announces.
const char kPeer[] = R"PY(
import socket, sys
grp = '239.255.255.250'
ifs = ['127.0.1.1', '127.0.2.1']
r = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
r.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
r.bind(('0.0.0.0', 1900))
for a in ifs:
    r.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(grp) + socket.inet_aton(a))
r.settimeout(5)
print('ready', flush=True)
seen = {}
while len(seen) < 2:
    data, src = r.recvfrom(4096)
    if data.startswith(b'M-SEARCH'):
        seen[src[0]] = (data, src)
for ip in sorted(seen):
    print('msearch', ip, seen[ip][0].hex(), flush=True)
reply_to = seen['127.0.1.1'][1]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('127.0.1.1', 0))
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton('127.0.1.1'))
loc = 'http://127.0.1.1:49152/desc.xml'
def answer(usn, location=loc, status='200 OK'):
    s.sendto(('HTTP/1.1 %s\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: %s\r\nST: %s\r\nUSN: uuid:%s\r\n\r\n'
              % (status, location, sys.argv[1], usn)).encode(), reply_to)
def notify(usn, nts, nt):
    s.sendto(('NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: %s\r\nNTS: %s\r\nLOCATION: %s\r\nUSN: uuid:%s\r\n\r\n'
              % (nt, nts, loc, usn)).encode(), (grp, 1900))
s.sendto(b'', reply_to)
answer('elsewhere', location='http://127.0.9.9/desc.xml')
answer('missing', status='404 Not Found')
answer('dev1::urn:schemas-wifialliance-org:device:WFADevice:1')
notify('old', 'ssdp:alive', sys.argv[1][:-1] + '0')
notify('dev2', 'ssdp:alive', sys.argv[1][:-1] + '2')
notify('gone', 'ssdp:byebye', 'upnp:rootdevice')
answer('end')
print('sent', flush=True)
again = set()
while len(again) < 2:
    data, src = r.recvfrom(4096)
    if data.startswith(b'M-SEARCH'):
        again.add(src[0])
print('again', flush=True)
)PY";

const char kTwoInterfaces[] =
    "ip link add kv0 type veth peer name kv1 && ip addr add 127.0.1.1/24 dev kv0 && "
    "ip addr add 127.0.2.1/24 dev kv1 && ip link set kv0 up && ip link set kv1 up && "
    "sysctl -qw net.ipv4.conf.all.route_localnet=1 && "
    "sysctl -qw net.ipv4.conf.kv0.route_localnet=1 && sysctl -qw "
    "net.ipv4.conf.kv1.route_localnet=1 && "
    "ip route add 224.0.0.0/4 dev kv0";

std::string TempPath(const char* stem) {
    char path[64];
    snprintf(path, sizeof path, "/tmp/%s.XXXXXX", stem);
    int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    return path;
}

// Some user-mode emulators (qemu-arm 7) refuse IP_MULTICAST_IF; then no M-SEARCH can go out.
bool MulticastInterfaceWorks() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct in_addr a;
    a.s_addr = htonl(INADDR_ANY);
    bool ok = setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) == 0;
    close(fd);
    return ok;
}

TEST(KitSsdp, SearchesEveryInterfaceAndReportsByTheRules) {
    if (!MulticastInterfaceWorks()) GTEST_SKIP() << "IP_MULTICAST_IF is not available here";
    std::string script = TempPath("kitssdp_peer");
    std::ofstream(script) << kPeer;
    std::string log = TempPath("kitssdp_log");
    int rc = kittest::RunInNetNamespace(kTwoInterfaces, [&] {
        FILE* err = fopen(log.c_str(), "w");
        std::string cmd = "python3 " + script + " '" + kTarget + "'";
        FILE* peer = popen(cmd.c_str(), "r");
        char line[8192];
        if (!peer || !fgets(line, sizeof line, peer) || strncmp(line, "ready", 5) != 0) return 1;

        CReports reports;
        kittest::CLoopThread loop;
        SsdpSearcher* searcher = CreateSsdpSearcher(
            loop.Loop(), kTarget, static_cast<int32_t>(strlen(kTarget)), OnResult, &reports);
        loop.Start();
        const std::string expected =
            "M-SEARCH * HTTP/1.1\r\nMX: 3\r\nST: " + std::string(kTarget) +
            "\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n\r\n";
        std::set<std::string> sources;
        for (int i = 0; i < 2; ++i) {
            if (!fgets(line, sizeof line, peer)) return 2;
            std::istringstream words(line);
            std::string tag, ip, hex;
            words >> tag >> ip >> hex;
            if (tag != "msearch" || hex != LowerHex(expected)) {
                fprintf(err, "unexpected: %s\n", line);
                return 3;
            }
            sources.insert(ip);
        }
        if (sources != std::set<std::string>{"127.0.1.1", "127.0.2.1"}) return 4;
        if (!fgets(line, sizeof line, peer)) return 5;  // "sent"
        bool done = reports.w.WaitUntil([&] {
            bool end = false, gone = false;
            for (const CReport& r : reports.list) {
                end |= r.usn == "end";
                gone |= r.usn == "gone";
            }
            return end && gone;
        });
        if (!done) return 6;
        const std::string loc = "http://127.0.1.1:49152/desc.xml";
        std::set<std::string> usns;
        int failures = 0;
        {
            std::lock_guard<std::mutex> g(reports.w.Mutex());
            for (const CReport& r : reports.list) {
                usns.insert(r.usn);
                bool ok = (r == CReport{"dev1", -1, loc, 1800, 1}) ||
                          (r == CReport{"end", -1, loc, 1800, 1}) ||
                          (r == CReport{"dev2", -1, loc, 0, 2}) ||
                          (r == CReport{"gone", 0, loc, 0, 2});
                if (!ok) {
                    std::ostringstream os;
                    os << r;
                    fprintf(err, "unexpected report %s\n", os.str().c_str());
                    ++failures;
                }
            }
        }
        if (failures) return 7;
        if (usns != std::set<std::string>{"dev1", "dev2", "gone", "end"}) return 8;

        loop.Run([&] { SsdpSearchAgain(searcher); });
        if (!fgets(line, sizeof line, peer) || strncmp(line, "again", 5) != 0) return 9;
        loop.Stop();
        pclose(peer);
        fclose(err);
        return 0;
    });
    std::ifstream in(log);
    std::string diagnostics((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(script.c_str());
    unlink(log.c_str());
    if (rc == -1) GTEST_SKIP() << "needs root for a network namespace";
    EXPECT_EQ(rc, 0) << diagnostics;
}

TEST(KitSsdp, TakenPortEndsTheProcessWithItsMessage) {
    std::string out = TempPath("kitssdp_out");
    int rc = kittest::RunInNetNamespace(nullptr, [&] {
        const int blocker = kittest::BoundSocket(SOCK_DGRAM, "0.0.0.0", 1900);
        if (blocker < 0) return 50;
        if (!freopen(out.c_str(), "w", stdout)) return 51;
        EventLoop* loop = CreateEventLoop();
        CreateSsdpSearcher(loop, kTarget, static_cast<int32_t>(strlen(kTarget)), OnResult, nullptr);
        return 52;  // not reached
    });
    std::ifstream in(out);
    std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(out.c_str());
    if (rc == -1) GTEST_SKIP() << "needs root for a network namespace";
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(printed, "SSDPListenSocket bind");
}

}  // namespace
