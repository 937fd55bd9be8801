// An EAPOL-to-relay bridge: the 802.1X authenticator side of one or more Ethernet interfaces
// (each the end of a veth pair with a supplicant on the other end), and the EAP relay towards
// the daemon. It asks each station for its identity, hands the station's EAP packets to the
// daemon as relay datagrams and sends the daemon's frames back as EAP-Requests; an empty frame
// of the daemon ends the station's exchange with an EAP-Failure, as the protocol does.
//
// One relay socket serves every station, as one relay serves every station of an access point.
// The daemon's frames carry no station address, so the bridge relays one packet at a time: a
// packet's answer goes to the station that sent it, and packets of other stations wait until
// it came or --answer-wait has passed. The identity of a station that knocks while another
// one's exchange runs is relayed without that wait (the daemon drops it and answers nothing),
// and what the daemon sends goes on to the running exchange.
//
// --knock-before NAME IF sets such a knock at a known point: the first identity of the station
// on IF is held, and relayed the moment before another station's NAME goes to the daemon. The
// daemon then has sent its message before NAME and waits for NAME, so its session runs
// whatever the load; holding NAME itself until a test has seen the knock would add that
// test's delay to a session the daemon's watchdog times.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/OsLayer.h"
#include "platform/HostPaths.h"
#include "tools/EapRelayFrame.h"
#include "transport/InbEap.h"
#include "transport/InbWlan.h"
#include "transport/LocalRelaySocket.h"

namespace {

const uint16 kEthPae = 0x888E;
const uint8 kPaeGroup[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x03};
const uint8 kWscVendor[7] = {0x00, 0x37, 0x2A, 0x00, 0x00, 0x00, 0x01};

enum : uint8 {
    EAPOL_EAP_PACKET = 0,
    EAPOL_START = 1,
    EAPOL_LOGOFF = 2,
    EAP_CODE_SUCCESS = 3,
    EAP_CODE_FAILURE = 4,
    EAP_FLAG_MORE = 0x01,
    EAP_FLAG_LENGTH = 0x02,
    EAP_OP_FRAG_ACK = 6,
};

// A reassembled WSC message may not exceed what the daemon's receive buffer holds.
const size_t kMaxWscMessage = EAP_BUFFER_SIZE;
const size_t kMaxQueued = 64;
const size_t kMaxStations = 32;
// An exchange whose station has sent nothing for this long no longer counts as running.
const uint64_t kStaleExchangeMs = 15000;

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) {
    g_stop = 1;
}

uint64_t NowMs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

std::string MacText(const uint8* mac) {
    char t[18];
    std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return t;
}

struct Port {
    std::string name;
    int fd = -1;
    int index = 0;
    uint8 mac[6] = {};
};

struct Station {
    size_t port = 0;
    uint8 mac[6] = {};
    std::string macText;
    uint8 version = 1;       // EAPOL version the station speaks
    uint8 identifier = 0;    // of the last EAP-Request sent to it
    bool requested = false;  // a Request is out and its Response not yet taken
    bool exchange = false;   // its identity went to the daemon and no EAP-Failure ended it
    uint64_t lastHeard = 0;  // when its last EAPOL frame was handled
    Bytes fragments;         // a WSC message the station sends in fragments
};

struct Options {
    std::vector<std::string> ifnames;
    uint16 daemonPort = 37000;
    uint32 answerWaitMs = 2000;
    bool quiet = false;
    std::string knockBefore;  // a WSC message name; empty: no knock is set
    std::string knockIfname;
};

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: eapol_bridge --ifname IF [--ifname IF]... [--daemon-port PORT]\n"
                 "                    [--answer-wait MS] [--knock-before NAME IF] [--quiet]\n"
                 "       eapol_bridge --help\n"
                 "  Acts as the 802.1X authenticator on each IF (EAPOL, ethertype 0x888E) and\n"
                 "  relays the stations' EAP-WSC exchanges to the daemon's EAP relay port on\n"
                 "  127.0.0.1 (default 37000). Packets of one station at a time: others wait\n"
                 "  for its answer up to MS milliseconds (default 2000); the identity of a\n"
                 "  station that knocks during another one's exchange does not wait.\n"
                 "  --knock-before NAME IF holds the first identity of the station on IF and\n"
                 "  relays it just before another station's NAME, as a knock mid-exchange.\n"
                 "  Runs until SIGINT or SIGTERM; exit status 0, or 2 for bad arguments, 1 when\n"
                 "  a socket fails.\n"
                 "  Prints one line per event on stdout (unless --quiet):\n"
                 "    ready\n"
                 "    IF MAC eapol-start | eapol-logoff | identity TEXT | held identity TEXT |\n"
                 "           relayed NAME | sent NAME | sent WSC_Start | sent EAP-Failure |\n"
                 "           dropped WHY\n"
                 "  NAME is the WSC message name (M1..M8, M2D, WSC_ACK, WSC_NACK, WSC_Done).\n");
}

// A knock that could never be relayed is refused with the arguments.
bool KnockArgumentsValid(const Options& o) {
    if (o.knockBefore.empty()) return true;
    bool named = false;
    for (uint8 t = 4; t <= 15; t++) named = named || o.knockBefore == WscMessageName(t);
    bool bridged = false;
    for (const std::string& i : o.ifnames) bridged = bridged || i == o.knockIfname;
    return named && bridged;
}

class CBridge {
public:
    explicit CBridge(const Options& o) : m_opt(o) {}
    ~CBridge() {
        for (Port& p : m_ports)
            if (p.fd >= 0) close(p.fd);
        if (m_relay >= 0) OsSocketClose(m_relay);
    }
    bool Open();
    void Run();

private:
    void Log(const Station& s, const std::string& what) {
        if (m_opt.quiet) return;
        std::printf("%s %s %s\n", m_ports[s.port].name.c_str(), s.macText.c_str(), what.c_str());
        std::fflush(stdout);
    }
    Station& StationFor(size_t port, const uint8* mac);
    void OnEapol(size_t port, const uint8* frame, size_t length);
    // A station's EAPOL frame, handled once no other station's answer is awaited.
    void Handle(size_t port, const Bytes& frame);
    void OnResponse(Station& s, const uint8* eap, size_t length);
    void RelayIdentity(Station& s, uint8 identifier, const std::string& identity);
    // The held knock, relayed now; nothing when its station was forgotten meanwhile.
    void ReleaseKnock();
    std::string KeyOf(const Station& s) const { return m_ports[s.port].name + " " + s.macText; }
    void OnDaemonFrame(const DaemonFrame& f);
    // With `answered`, the daemon's next frame goes to this station, and others wait for it.
    void Relay(Station& s, const Bytes& datagram, bool answered = true);
    bool OtherExchangeRuns(const Station& s) const;
    void SendEapol(Station& s, uint8 type, const Bytes& body);
    void SendRequest(Station& s, uint8 opCode, const Bytes& message);
    void SendFailure(Station& s);

    Options m_opt;
    std::vector<Port> m_ports;
    int m_relay = -1;
    std::map<std::string, Station> m_stations;  // by interface and MAC text
    Station* m_current = nullptr;               // the station whose packet the daemon answers
    uint64_t m_awaitUntil = 0;                  // 0: no answer awaited
    std::deque<std::pair<size_t, Bytes>> m_queue;
    // The identity that --knock-before holds: its station's key, empty when none is held.
    bool m_knockTaken = false;
    std::string m_knockStation;
    uint8 m_knockIdentifier = 0;
    std::string m_knockIdentity;
};

bool CBridge::Open() {
    // The kernel may hand a port-0 socket a port that the daemon binds only after the bridge
    // has started (its relay and command ports lie in the ephemeral range), and the daemon
    // then fails to start. Such a socket is kept open until the next one has another port.
    const uint16 daemonPorts[] = {m_opt.daemonPort, EAP_RELAY_PORT, WLAN_RELAY_PORT,
                                  HostPathTable{}.commandPort};
    std::vector<int> aside;
    for (;;) {
        uint16 port = 0;
        m_relay = LocalRelaySocketOpen(0, &port);
        if (m_relay < 0 || std::find(std::begin(daemonPorts), std::end(daemonPorts), port) ==
                               std::end(daemonPorts))
            break;
        aside.push_back(m_relay);
    }
    for (int s : aside) OsSocketClose(s);
    if (m_relay < 0) {
        std::perror("eapol_bridge: relay socket");
        return false;
    }
    for (const std::string& name : m_opt.ifnames) {
        Port p;
        p.name = name;
        p.index = static_cast<int>(if_nametoindex(name.c_str()));
        if (p.index == 0 || name.size() >= IFNAMSIZ) {
            std::fprintf(stderr, "eapol_bridge: no interface %s\n", name.c_str());
            return false;
        }
        p.fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kEthPae));
        if (p.fd < 0) {
            std::perror("eapol_bridge: packet socket");
            return false;
        }
        m_ports.push_back(p);
        Port& q = m_ports.back();
        struct ifreq ifr;
        std::memset(&ifr, 0, sizeof ifr);
        std::memcpy(ifr.ifr_name, name.c_str(), name.size());
        if (ioctl(q.fd, SIOCGIFHWADDR, &ifr) != 0) {
            std::perror("eapol_bridge: SIOCGIFHWADDR");
            return false;
        }
        std::memcpy(q.mac, ifr.ifr_hwaddr.sa_data, 6);
        struct sockaddr_ll sll;
        std::memset(&sll, 0, sizeof sll);
        sll.sll_family = AF_PACKET;
        sll.sll_protocol = htons(kEthPae);
        sll.sll_ifindex = q.index;
        if (bind(q.fd, reinterpret_cast<struct sockaddr*>(&sll), sizeof sll) != 0) {
            std::perror("eapol_bridge: bind");
            return false;
        }
        // Supplicants send to the PAE group address until they know the authenticator.
        struct packet_mreq mr;
        std::memset(&mr, 0, sizeof mr);
        mr.mr_ifindex = q.index;
        mr.mr_type = PACKET_MR_MULTICAST;
        mr.mr_alen = 6;
        std::memcpy(mr.mr_address, kPaeGroup, 6);
        setsockopt(q.fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr);
    }
    return true;
}

Station& CBridge::StationFor(size_t port, const uint8* mac) {
    const std::string key = m_ports[port].name + " " + MacText(mac);
    auto it = m_stations.find(key);
    if (it != m_stations.end()) return it->second;
    if (m_stations.size() >= kMaxStations) {
        // Forget an idle station to make room; the one whose answer is awaited stays.
        for (auto i = m_stations.begin(); i != m_stations.end(); ++i)
            if (&i->second != m_current) {
                m_stations.erase(i);
                break;
            }
    }
    Station& s = m_stations[key];
    s.port = port;
    std::memcpy(s.mac, mac, 6);
    s.macText = MacText(mac);
    return s;
}

void CBridge::Run() {
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    if (!m_opt.quiet) {
        std::printf("ready\n");
        std::fflush(stdout);
    }
    std::vector<struct pollfd> fds;
    fds.push_back({m_relay, POLLIN, 0});
    for (const Port& p : m_ports) fds.push_back({p.fd, POLLIN, 0});
    while (!g_stop) {
        // Waiting packets go on once no answer is awaited any more.
        while (!m_queue.empty() && (m_awaitUntil == 0 || NowMs() >= m_awaitUntil)) {
            m_awaitUntil = 0;
            std::pair<size_t, Bytes> next = m_queue.front();
            m_queue.pop_front();
            Handle(next.first, next.second);
        }
        int wait = 1000;
        if (m_awaitUntil != 0 && !m_queue.empty()) {
            const uint64_t now = NowMs();
            wait = m_awaitUntil > now ? static_cast<int>(m_awaitUntil - now) : 0;
        }
        if (poll(fds.data(), fds.size(), wait) < 0) continue;
        if (fds[0].revents & POLLIN) {
            uint8 buf[EAP_BUFFER_SIZE];
            uint16 from = 0;
            bool cut = false;
            int n = LocalRelayReceive(m_relay, buf, sizeof buf, &from, &cut);
            DaemonFrame f;
            if (n > 0 && from == m_opt.daemonPort && !cut &&
                ParseDaemonFrame(buf, static_cast<uint32>(n), f))
                OnDaemonFrame(f);
        }
        for (size_t i = 0; i < m_ports.size(); i++) {
            if (!(fds[i + 1].revents & POLLIN)) continue;
            uint8 buf[4096];
            ssize_t n = recv(m_ports[i].fd, buf, sizeof buf, 0);
            if (n > 0) OnEapol(i, buf, static_cast<size_t>(n));
        }
    }
}

void CBridge::OnEapol(size_t port, const uint8* frame, size_t length) {
    // Ethernet header, then EAPOL version, type and body length.
    if (length < 18) return;
    if (std::memcmp(frame + 6, m_ports[port].mac, 6) == 0) return;  // our own
    if (std::memcmp(frame, m_ports[port].mac, 6) != 0 && std::memcmp(frame, kPaeGroup, 6) != 0)
        return;
    if (m_queue.size() >= kMaxQueued) return;
    m_queue.emplace_back(port, Bytes(frame, frame + length));
}

void CBridge::Handle(size_t port, const Bytes& frame) {
    Station& s = StationFor(port, frame.data() + 6);
    s.lastHeard = NowMs();
    s.version = frame[14] == 0 ? 1 : frame[14];
    const uint8 type = frame[15];
    const size_t bodyLen = (static_cast<size_t>(frame[16]) << 8) | frame[17];
    if (18 + bodyLen > frame.size()) return Log(s, "dropped short EAPOL frame");
    switch (type) {
        case EAPOL_START:
            Log(s, "eapol-start");
            s.fragments.clear();
            SendRequest(s, 0, Bytes());  // Request/Identity
            return;
        case EAPOL_LOGOFF:
            Log(s, "eapol-logoff");
            s.requested = false;
            return;
        case EAPOL_EAP_PACKET:
            OnResponse(s, frame.data() + 18, bodyLen);
            return;
        default:
            return;
    }
}

void CBridge::OnResponse(Station& s, const uint8* eap, size_t length) {
    if (length < 5) return Log(s, "dropped short EAP packet");
    const size_t eapLen = (static_cast<size_t>(eap[2]) << 8) | eap[3];
    if (eap[0] != EAP_CODE_RESPONSE || eapLen < 5 || eapLen > length)
        return Log(s, "dropped EAP packet that is no Response");
    if (!s.requested || eap[1] != s.identifier)
        return Log(s, "dropped Response to no Request of ours");
    s.requested = false;
    const uint8 eapType = eap[4];
    if (eapType == EAP_TYPE_IDENTITY) {
        const std::string identity(reinterpret_cast<const char*>(eap + 5), eapLen - 5);
        s.fragments.clear();
        if (!m_knockTaken && !m_opt.knockBefore.empty() &&
            m_ports[s.port].name == m_opt.knockIfname) {
            m_knockTaken = true;
            m_knockStation = KeyOf(s);
            m_knockIdentifier = eap[1];
            m_knockIdentity = identity;
            return Log(s, "held identity " + identity);
        }
        return RelayIdentity(s, eap[1], identity);
    }
    if (eapType != EAP_TYPE_EXPANDED || eapLen < 14 || std::memcmp(eap + 5, kWscVendor, 7) != 0)
        return Log(s, "dropped EAP type " + std::to_string(eapType));
    const uint8 op = eap[12];
    const uint8 flags = eap[13];
    size_t at = 14;
    if (flags & EAP_FLAG_LENGTH) at += 2;
    if (at > eapLen) return Log(s, "dropped short WSC packet");
    s.fragments.insert(s.fragments.end(), eap + at, eap + eapLen);
    if (s.fragments.size() > kMaxWscMessage) {
        s.fragments.clear();
        return Log(s, "dropped WSC message over the relay's size");
    }
    if (flags & EAP_FLAG_MORE) return SendRequest(s, EAP_OP_FRAG_ACK, Bytes());
    Bytes message;
    message.swap(s.fragments);
    const std::string name = WscMessageName(WscMessageType(message));
    if (!m_knockStation.empty() && name == m_opt.knockBefore && KeyOf(s) != m_knockStation)
        ReleaseKnock();
    Log(s, "relayed " + name);
    Relay(s, BuildRelayWsc(EAP_LOCAL_PACKET_ANSWER_NOW, s.macText, eap[1], op, message));
}

void CBridge::RelayIdentity(Station& s, uint8 identifier, const std::string& identity) {
    const bool knock = OtherExchangeRuns(s);
    Log(s, "identity " + identity + (knock ? " (during another station's exchange)" : ""));
    if (!knock) s.exchange = true;
    Relay(s, BuildRelayIdentity(EAP_LOCAL_PACKET_ANSWER_NOW, s.macText, identifier, identity),
          !knock);
}

void CBridge::ReleaseKnock() {
    auto it = m_stations.find(m_knockStation);
    m_knockStation.clear();
    if (it != m_stations.end()) RelayIdentity(it->second, m_knockIdentifier, m_knockIdentity);
}

void CBridge::Relay(Station& s, const Bytes& datagram, bool answered) {
    struct sockaddr_in to = LocalRelayAddress(m_opt.daemonPort);
    OsUdpSendTo(m_relay, datagram.data(), static_cast<uint32>(datagram.size()), &to);
    if (!answered) return;
    m_current = &s;
    m_awaitUntil = NowMs() + m_opt.answerWaitMs;
}

bool CBridge::OtherExchangeRuns(const Station& s) const {
    const uint64_t now = NowMs();
    for (const auto& i : m_stations) {
        const Station& t = i.second;
        if (&t != &s && t.exchange && now - t.lastHeard < kStaleExchangeMs) return true;
    }
    return false;
}

void CBridge::OnDaemonFrame(const DaemonFrame& f) {
    m_awaitUntil = 0;
    if (!m_current) return;
    Station& s = *m_current;
    if (f.Empty()) {
        // The daemon may end an exchange with more than one empty frame.
        if (s.exchange) SendFailure(s);
        return;
    }
    if (f.opCode == EAP_OP_WSC_START) {
        Log(s, "sent WSC_Start");
    } else {
        Log(s, std::string("sent ") + WscMessageName(WscMessageType(f.message)));
    }
    SendRequest(s, f.opCode, f.message);
}

void CBridge::SendEapol(Station& s, uint8 type, const Bytes& body) {
    const Port& p = m_ports[s.port];
    Bytes frame;
    frame.insert(frame.end(), s.mac, s.mac + 6);
    frame.insert(frame.end(), p.mac, p.mac + 6);
    frame.push_back(static_cast<uint8>(kEthPae >> 8));
    frame.push_back(static_cast<uint8>(kEthPae));
    frame.push_back(s.version);
    frame.push_back(type);
    frame.push_back(static_cast<uint8>(body.size() >> 8));
    frame.push_back(static_cast<uint8>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    if (send(p.fd, frame.data(), frame.size(), 0) != static_cast<ssize_t>(frame.size()))
        Log(s, "dropped: EAPOL send failed");
}

// opCode 0 and no message: Request/Identity; otherwise a Request of the expanded WSC type.
void CBridge::SendRequest(Station& s, uint8 opCode, const Bytes& message) {
    Bytes eap;
    s.identifier = static_cast<uint8>(s.identifier + 1);
    eap.push_back(EAP_CODE_REQUEST);
    eap.push_back(s.identifier);
    const bool identity = opCode == 0 && message.empty();
    const size_t len = identity ? 5 : 14 + message.size();
    eap.push_back(static_cast<uint8>(len >> 8));
    eap.push_back(static_cast<uint8>(len));
    if (identity) {
        eap.push_back(EAP_TYPE_IDENTITY);
    } else {
        eap.push_back(EAP_TYPE_EXPANDED);
        eap.insert(eap.end(), kWscVendor, kWscVendor + 7);
        eap.push_back(opCode);
        eap.push_back(0);  // flags: the daemon's messages fit one frame
        eap.insert(eap.end(), message.begin(), message.end());
    }
    s.requested = true;
    SendEapol(s, EAPOL_EAP_PACKET, eap);
}

void CBridge::SendFailure(Station& s) {
    Log(s, "sent EAP-Failure");
    const Bytes eap = {EAP_CODE_FAILURE, s.identifier, 0, 4};
    s.requested = false;
    s.exchange = false;
    s.fragments.clear();
    SendEapol(s, EAPOL_EAP_PACKET, eap);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--ifname" && hasValue) {
            o.ifnames.push_back(argv[++i]);
        } else if (a == "--daemon-port" && hasValue) {
            o.daemonPort = static_cast<uint16>(std::atoi(argv[++i]));
        } else if (a == "--answer-wait" && hasValue) {
            o.answerWaitMs = static_cast<uint32>(std::atoi(argv[++i]));
        } else if (a == "--knock-before" && i + 2 < argc) {
            o.knockBefore = argv[++i];
            o.knockIfname = argv[++i];
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--help") {
            Usage(stdout);
            return 0;
        } else {
            Usage(stderr);
            return 2;
        }
    }
    if (o.ifnames.empty() || o.daemonPort == 0 || !KnockArgumentsValid(o)) {
        Usage(stderr);
        return 2;
    }
    CBridge bridge(o);
    if (!bridge.Open()) return 1;
    bridge.Run();
    return 0;
}
