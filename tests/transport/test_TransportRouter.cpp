#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "common/ByteBuffer.h"
#include "inc/WscError.h"
#include "transport/TransportRouter.h"
#include "transport/TransportTestSupport.h"

namespace {
struct FakeStats {
    std::atomic<int> created{0};
    std::atomic<int> inits{0};
    std::atomic<int> starts{0};
    std::atomic<int> deinits{0};
    std::atomic<int> destroyed{0};
    uint32 initResult = RES_SUCCESS;
    // The local device as the last transport saw it at Init.
    uint8 uuid[16] = {};
    bool uuidSet = false;
    bool hasEnrollee = false;
};

class CFakeTransport : public CTransportBase {
public:
    explicit CFakeTransport(FakeStats& stats) : m_stats(stats) { m_stats.created++; }
    ~CFakeTransport() override { m_stats.destroyed++; }
    uint32 Init() override {
        m_stats.inits++;
        std::memcpy(m_stats.uuid, m_localUuid, sizeof m_stats.uuid);
        m_stats.uuidSet = m_localUuidSet;
        m_stats.hasEnrollee = m_localHasEnrollee;
        if (m_stats.initResult == RES_SUCCESS) m_initialised = 1;
        return m_stats.initResult;
    }
    uint32 StartMonitor() override {
        m_stats.starts++;
        return IsInitialised() ? RES_SUCCESS : RES_NOT_INITIALIZED;
    }
    // Each slot answers with a code of its own, so a test sees which one a forwarder reached.
    uint32 StopMonitor() override { return 0x4201; }
    uint32 SendData(const uint8*, uint32 length, const char*) override { return 0x4242 + length; }
    uint32 ReadData(uint8*, uint32*) override { return 0x4203; }
    uint32 ReadOobData(uint32, const uint8*, CByteBuffer&) override { return 0x4204; }
    uint32 WriteOobData(uint32, const uint8*, CByteBuffer&) override { return 0x4205; }
    uint32 SendSelectedRegistrar(const uint8*, uint32) override { return 0x4207; }
    uint32 Deinit() override {
        m_stats.deinits++;
        // A message delivered while the transport stops must still be freed by the router.
        Deliver(TransportMsgCreate(MT_EAP_DATA, nullptr, 0));
        m_initialised = 0;
        return RES_SUCCESS;
    }

private:
    FakeStats& m_stats;
};

class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        router.reset(new CTransportRouter([this](uint32 type) -> std::unique_ptr<CTransportBase> {
            if (type == 4 || type == 5) return nullptr;
            return std::unique_ptr<CTransportBase>(new CFakeTransport(stats));
        }));
        ASSERT_EQ(router->Init(), RES_SUCCESS);
        router->SetMasterCallback(MessageSink::Callback, &mc);
        router->SetSmCallback(MessageSink::Callback, &sm);
    }

    void Post(uint32 type, const char* data = "") {
        uint32 len = static_cast<uint32>(std::strlen(data));
        TransportMsg* msg = TransportMsgCreate(type, reinterpret_cast<const uint8*>(data), len);
        ASSERT_EQ(CTransportRouter::EnqueueTransportMsg(msg, router.get()), RES_SUCCESS);
    }

    FakeStats stats;
    MessageSink mc, sm;
    std::unique_ptr<CTransportRouter> router;
};

// Every message type a transport could deliver: where it goes, and whether it is passed on
// from the delivering thread (the EAP relay's, while nothing waits) or from the router's.
enum Dest { MC, SM, DROP };
struct RouteCase {
    uint32 type;
    Dest dest;
    bool atOnce;
};
const RouteCase kRouteCases[] = {
    {MT_UFD_DATA, MC, false},
    {MT_PEER_STRING, MC, false},
    {MT_EAP_DATA, SM, true},
    {MT_WLAN_BEACON, MC, false},
    {MT_WLAN_PROBE_REQUEST, MC, false},
    {MT_WLAN_PROBE_RESPONSE, MC, false},
    {7, DROP, false},
    {MT_IP_DATA, SM, false},
    {MT_SM_RESULT, DROP, false},
    {MT_SM_ABORT, DROP, false},
    {MT_UFD_MOUNTED, MC, false},
    {MT_UFD_REMOVED, DROP, false},
    {MT_UPNP_CP_DATA, SM, false},
    {MT_UPNP_DEV_DATA, SM, false},
    {MT_UPNP_SET_SELECTED_REGISTRAR, MC, false},
    {MT_WALK_TIMEOUT, DROP, false},
    {MT_EAP_IDENTITY, MC, true},
    {0x99, DROP, false},
};
}  // namespace

// All of them through one router: each receiver gets its own, in order.
TEST_F(RouterTest, DispatchesByTypeAndDropsTheRest) {
    std::vector<uint32> toMc, toSm;
    for (const RouteCase& c : kRouteCases) {
        Post(c.type, "abc");
        if (c.dest == MC) toMc.push_back(c.type);
        if (c.dest == SM) toSm.push_back(c.type);
    }
    // A marker behind everything: once it arrives, every earlier message has been handled.
    Post(MT_PEER_STRING, "end");
    ASSERT_TRUE(mc.WaitFor(toMc.size() + 1));
    ASSERT_EQ(mc.Count(), toMc.size() + 1);
    for (size_t i = 0; i < toMc.size(); i++) EXPECT_EQ(mc.At(i).type, toMc[i]) << i;
    ASSERT_TRUE(sm.WaitFor(toSm.size()));
    ASSERT_EQ(sm.Count(), toSm.size());
    for (size_t i = 0; i < toSm.size(); i++) EXPECT_EQ(sm.At(i).type, toSm[i]) << i;
}

// Each on a router of its own, so that no earlier message still waits in the queue: the
// receiver, the data and the thread that passed it on.
TEST(Router, RoutesEachTypeToItsReceiverOnItsThread) {
    for (const RouteCase& c : kRouteCases) {
        SCOPED_TRACE(c.type);
        CTransportRouter router([](uint32) { return std::unique_ptr<CTransportBase>(); });
        ASSERT_EQ(router.Init(), RES_SUCCESS);
        MessageSink mc, sm;
        router.SetMasterCallback(MessageSink::Callback, &mc);
        router.SetSmCallback(MessageSink::Callback, &sm);
        const uint8 data[3] = {'a', 'b', 'c'};
        ASSERT_EQ(
            CTransportRouter::EnqueueTransportMsg(TransportMsgCreate(c.type, data, 3), &router),
            RES_SUCCESS);
        // A marker behind it, for the MC: a dropped message must not stop what follows.
        CTransportRouter::EnqueueTransportMsg(TransportMsgCreate(MT_PEER_STRING, nullptr, 0),
                                              &router);
        router.Deinit();  // the router thread handles all that was queued before its quit

        ASSERT_EQ(mc.Count(), c.dest == MC ? 2u : 1u);
        ASSERT_EQ(sm.Count(), c.dest == SM ? 1u : 0u);
        if (c.dest == DROP) continue;
        MessageSink::Msg got = (c.dest == MC ? mc : sm).At(0);
        EXPECT_EQ(got.type, c.type);
        EXPECT_EQ(got.data, std::vector<uint8>(data, data + 3));
        EXPECT_EQ(got.thread == std::this_thread::get_id(), c.atOnce);
    }
}

// What the EAP relay passes on at once never overtakes a message that waits in the queue.
TEST_F(RouterTest, EapMessagesWaitBehindQueuedOnes) {
    for (int i = 0; i < 50; i++) {
        Post(MT_PEER_STRING, "first");
        Post(MT_EAP_IDENTITY, "00:11:22:33:44:55id");
    }
    ASSERT_TRUE(mc.WaitFor(100));
    for (size_t i = 0; i < 100; i++)
        EXPECT_EQ(mc.At(i).type, i % 2 ? MT_EAP_IDENTITY : MT_PEER_STRING) << i;
}

TEST_F(RouterTest, CallbacksGetCopiesAndANullPairDrops) {
    TransportMsg* msg = TransportMsgCreate(MT_EAP_IDENTITY, nullptr, 0);
    ASSERT_EQ(CTransportRouter::EnqueueTransportMsg(msg, router.get()), RES_SUCCESS);
    ASSERT_TRUE(mc.WaitFor(1));
    EXPECT_EQ(mc.At(0).type, MT_EAP_IDENTITY);
    EXPECT_TRUE(mc.At(0).data.empty());
    EXPECT_NE(mc.At(0).pointer, static_cast<void*>(msg));

    // No state machine selected: its messages are dropped, and the MC does not get them.
    router->SetSmCallback(nullptr, nullptr);
    Post(MT_EAP_DATA, "00:11:22:33:44:55xyz");
    Post(MT_UFD_DATA, "12345670");
    ASSERT_TRUE(mc.WaitFor(2));
    EXPECT_EQ(mc.At(1).type, MT_UFD_DATA);
    const std::vector<uint8> pin = mc.At(1).data;
    EXPECT_EQ(std::string(pin.begin(), pin.end()), "12345670");
    EXPECT_EQ(sm.Count(), 0u);
}

// With nothing queued, the EAP relay's data and identities reach their receivers on the
// relay's own thread, before the delivery returns: no hand-off to the router thread. Behind
// a queued message they wait their turn (EapMessagesWaitBehindQueuedOnes).
TEST_F(RouterTest, EapMessagesArePassedOnAtOnceWhenNothingWaits) {
    Post(MT_EAP_IDENTITY, "00:11:22:33:44:55id");
    EXPECT_EQ(mc.Count(), 1u);
    Post(MT_EAP_DATA, "00:11:22:33:44:55xyz");
    EXPECT_EQ(sm.Count(), 1u);
    ASSERT_EQ(mc.Count(), 1u);
    EXPECT_EQ(mc.At(0).type, MT_EAP_IDENTITY);
}

TEST_F(RouterTest, StartTransportCreatesOnceAndRefusesTypesWithoutClass) {
    for (uint32 type : {0u, 4u, 5u, 9u}) EXPECT_EQ(router->StartTransport(type), RES_INVALID_PARAM);
    EXPECT_EQ(stats.created, 0);

    EXPECT_EQ(router->StartTransport(TT_EAP), RES_SUCCESS);
    EXPECT_EQ(router->StartTransport(TT_EAP), RES_SUCCESS);
    EXPECT_EQ(stats.created, 1);
    EXPECT_EQ(stats.inits, 1);
    EXPECT_EQ(stats.starts, 2);
}

// The device's UUID reaches transports made after it is set, before they start.
TEST_F(RouterTest, TransportsAreGivenTheLocalDevice) {
    ASSERT_EQ(router->StartTransport(TT_EAP), RES_SUCCESS);
    EXPECT_FALSE(stats.uuidSet);
    EXPECT_TRUE(stats.hasEnrollee);
    const uint8 uuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    router->SetLocalDevice(uuid, false);
    ASSERT_EQ(router->StartTransport(TT_UPNP_DEV), RES_SUCCESS);
    EXPECT_TRUE(stats.uuidSet);
    EXPECT_EQ(std::memcmp(stats.uuid, uuid, 16), 0);
    EXPECT_FALSE(stats.hasEnrollee);
}

TEST_F(RouterTest, ConcurrentStartsCreateOneTransport) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++) threads.emplace_back([this] { router->StartTransport(TT_IP); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(stats.created, 1);
    EXPECT_EQ(stats.inits, 1);
}

TEST_F(RouterTest, FailedInitStaysInTheTable) {
    stats.initResult = RES_SYSTEM_ERROR;
    EXPECT_EQ(router->StartTransport(TT_UFD), RES_SYSTEM_ERROR);
    EXPECT_EQ(router->StartTransport(TT_UFD), RES_NOT_INITIALIZED);
    EXPECT_EQ(stats.created, 1);
    EXPECT_EQ(stats.inits, 1);
    router->Deinit();
    EXPECT_EQ(stats.destroyed, 1);
}

TEST_F(RouterTest, FactoryOutOfMemoryLeavesNoEntry) {
    CTransportRouter r([](uint32) -> std::unique_ptr<CTransportBase> { throw std::bad_alloc(); });
    EXPECT_EQ(r.StartTransport(TT_EAP), RES_OUT_OF_MEMORY);
    EXPECT_EQ(r.SendToTransport(TT_EAP, nullptr, 0, nullptr), RES_NOT_INITIALIZED);
}

// Each forwarder: its answer for a type outside 1..8, without the transport, and with a fake
// one present (the slot's own code; the fake has no start request, and the WLAN relay's
// senders do not take a fake of another class for the relay).
TEST(Router, ForwardersReachTheirSlotOrSayWhyNot) {
    const uint8 data[3] = {1, 2, 3};
    CByteBuffer buf;
    uint8 byte = 0;
    uint32 length = 1;
    struct Case {
        const char* name;
        uint32 type;  // started for the "present" column; named in the call where it takes one
        std::function<uint32(CTransportRouter&, uint32)> call;
        uint32 badType;  // 0: the forwarder takes no type
        uint32 absent;
        uint32 present;
    };
    const Case cases[] = {
        {"StopMonitor", TT_WLAN, [](CTransportRouter& r, uint32 t) { return r.StopMonitor(t); },
         RES_INVALID_PARAM, RES_NOT_INITIALIZED, 0x4201},
        {"SendToTransport", TT_WLAN,
         [&](CTransportRouter& r, uint32 t) { return r.SendToTransport(t, data, 3, nullptr); },
         RES_INVALID_PARAM, RES_NOT_INITIALIZED, 0x4245},
        {"ReadData", TT_UFD,
         [&](CTransportRouter& r, uint32 t) { return r.ReadData(t, &byte, &length); },
         RES_INVALID_PARAM, RES_NOT_INITIALIZED, 0x4203},
        {"ReadOobData", TT_UFD,
         [&](CTransportRouter& r, uint32 t) { return r.ReadOobData(t, 1, nullptr, buf); },
         RES_INVALID_PARAM, RES_NOT_INITIALIZED, 0x4204},
        {"WriteOobData", TT_UFD,
         [&](CTransportRouter& r, uint32 t) { return r.WriteOobData(t, 1, nullptr, buf); },
         RES_INVALID_PARAM, RES_NOT_INITIALIZED, 0x4205},
        {"SendStartRequest", TT_WLAN,
         [](CTransportRouter& r, uint32 t) { return r.SendStartRequest(t); }, RES_NOT_INITIALIZED,
         RES_NOT_INITIALIZED, RES_INVALID_PARAM},
        {"SendSelectedRegistrar", TT_UPNP_CP,
         [&](CTransportRouter& r, uint32) { return r.SendSelectedRegistrar(data, 3); }, 0,
         RES_INVALID_PARAM, 0x4207},
        {"SendBeaconIe", TT_WLAN,
         [&](CTransportRouter& r, uint32) { return r.SendBeaconIe(data, 3); }, 0,
         RES_NOT_INITIALIZED, RES_NOT_INITIALIZED},
        {"SendProbeRequestIe", TT_WLAN,
         [&](CTransportRouter& r, uint32) { return r.SendProbeRequestIe(data, 3); }, 0,
         RES_NOT_INITIALIZED, RES_NOT_INITIALIZED},
        {"SendProbeResponseIe", TT_WLAN,
         [&](CTransportRouter& r, uint32) { return r.SendProbeResponseIe(data, 3); }, 0,
         RES_NOT_INITIALIZED, RES_NOT_INITIALIZED},
        {"SendWlanString", TT_WLAN,
         [](CTransportRouter& r, uint32) { return r.SendWlanString("x"); }, 0, RES_NOT_INITIALIZED,
         RES_NOT_INITIALIZED},
        {"SendWlanByteCommand7", TT_WLAN,
         [](CTransportRouter& r, uint32) { return r.SendWlanByteCommand7(1); }, 0,
         RES_NOT_INITIALIZED, RES_NOT_INITIALIZED},
        {"SendWlanByteCommand8", TT_WLAN,
         [](CTransportRouter& r, uint32) { return r.SendWlanByteCommand8(1); }, 0,
         RES_NOT_INITIALIZED, RES_NOT_INITIALIZED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStats stats;
        CTransportRouter router([&stats](uint32) -> std::unique_ptr<CTransportBase> {
            return std::unique_ptr<CTransportBase>(new CFakeTransport(stats));
        });
        if (c.badType) {
            EXPECT_EQ(c.call(router, 0), c.badType);
            EXPECT_EQ(c.call(router, TT_MAX + 1), c.badType);
        }
        EXPECT_EQ(c.call(router, c.type), c.absent);
        ASSERT_EQ(router.StartTransport(c.type), RES_SUCCESS);
        EXPECT_EQ(c.call(router, c.type), c.present);
    }
}

TEST_F(RouterTest, DeinitReleasesTransportsOnceAndFreesLateMessages) {
    ASSERT_EQ(router->StartTransport(TT_EAP), RES_SUCCESS);
    ASSERT_EQ(router->StartTransport(TT_WLAN), RES_SUCCESS);
    EXPECT_EQ(router->Deinit(), RES_SUCCESS);
    EXPECT_EQ(stats.deinits, 2);
    EXPECT_EQ(stats.destroyed, 2);
    EXPECT_EQ(router->Deinit(), RES_SUCCESS);
    EXPECT_EQ(stats.deinits, 2);
    // The late messages were queued after the router thread ended, never dispatched.
    EXPECT_EQ(sm.Count(), 0u);
}

TEST(Router, MessagesThatCannotBeQueuedAreFreed) {
    CTransportRouter router([](uint32) { return std::unique_ptr<CTransportBase>(); });
    // Not initialised: no queue; the message is the router's and is released (leak check).
    TransportMsg* msg = TransportMsgCreate(MT_EAP_DATA, nullptr, 0);
    EXPECT_NE(CTransportRouter::EnqueueTransportMsg(msg, &router), RES_SUCCESS);
    EXPECT_EQ(
        CTransportRouter::EnqueueTransportMsg(TransportMsgCreate(MT_EAP_DATA, nullptr, 0), nullptr),
        RES_NOT_INITIALIZED);
    EXPECT_EQ(router.Deinit(), RES_SUCCESS);
}

TEST(Router, SmCallbackReplacedWhileDispatchingIsNeverCalledAfterwards) {
    CTransportRouter router([](uint32) { return std::unique_ptr<CTransportBase>(); });
    ASSERT_EQ(router.Init(), RES_SUCCESS);
    struct Machine {
        std::atomic<bool> released{false};
        std::atomic<int> late{0};
        std::atomic<int> calls{0};
    } machine;
    auto post = [](void* message, void* cookie) -> uint32 {
        auto* m = static_cast<Machine*>(cookie);
        if (m->released) m->late++;
        m->calls++;
        TransportMsgFree(message);
        return RES_SUCCESS;
    };
    router.SetSmCallback(post, &machine);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        while (!stop) {
            CTransportRouter::EnqueueTransportMsg(TransportMsgCreate(MT_EAP_DATA, nullptr, 0),
                                                  &router);
            std::this_thread::yield();
        }
    });
    while (machine.calls < 100) std::this_thread::yield();
    router.SetSmCallback(nullptr, nullptr);
    machine.released = true;  // the machine would be deleted here
    stop = true;
    producer.join();
    router.Deinit();
    EXPECT_EQ(machine.late, 0);
}
