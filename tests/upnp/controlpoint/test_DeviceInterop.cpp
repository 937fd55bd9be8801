// The control-point transport against this system's own UPnP device transport: the registrar
// side and the access point side of a registration over UPnP, in a private network namespace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeWfaDevice.h"
#include "inc/WscError.h"
#include "upnp/controlpoint/InbUPnPCp.h"
#include "upnp/device/InbUPnPDev.h"

namespace {

const char kDeviceUdn[] = "08090a2c-1e43-b58f-2511-5eeba2a30bfa";

struct CSide {
    kittest::CWaitable state;
    std::vector<std::pair<uint32, std::string>> messages;
    bool Wait(size_t n) {
        return state.WaitUntil([&] { return messages.size() >= n; });
    }
    std::pair<uint32, std::string> At(size_t i) {
        std::lock_guard<std::mutex> g(state.Mutex());
        return i < messages.size() ? messages[i] : std::make_pair(0u, std::string("<none>"));
    }
};

uint32 Capture(void* message, void* cookie) {
    CSide* side = static_cast<CSide*>(cookie);
    TransportMsg* msg = static_cast<TransportMsg*>(message);
    std::string data(reinterpret_cast<const char*>(TransportMsgData(msg)), msg->length);
    const uint32 type = msg->type;
    side->state.Update([&] { side->messages.emplace_back(type, data); });
    TransportMsgFree(message);
    return RES_SUCCESS;
}

const uint8* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8*>(s.data());
}

int Registration() {
    CSide registrar;
    CSide accessPoint;
    CInbUPnPDev device;
    device.SetCallback(Capture, &accessPoint);
    CP_CHECK(device.Init() == RES_SUCCESS);
    CP_CHECK(device.StartMonitor() == RES_SUCCESS);
    CP_CHECK(cptest::PollUntil([&] { return device.HttpPort() != 0; }));
    CInbUPnPCp cp;
    cp.SetCallback(Capture, &registrar);
    CP_CHECK(cp.Init() == RES_SUCCESS);
    CP_CHECK(cp.StartMonitor() == RES_SUCCESS);
    CP_CHECK(cptest::PollUntil([&] { return cp.ControlPoint() != nullptr; }));
    WfaControlPoint* point = cp.ControlPoint();

    // Announced (the namespace has no multicast interface, so the test speaks for the
    // device's SSDP) until the control point has read it and holds a subscription.
    const std::string location = "http://127.0.0.1:" + std::to_string(device.HttpPort()) + "/";
    auto subscribed = [&] {
        if (WfaCpGetDeviceByUdn(point, kDeviceUdn) == nullptr) return false;
        DictionaryLock(point->sidTable);
        DictionaryEnumerator* en = CreateDictionaryEnumerator(point->sidTable);
        const bool any = DictionaryEnumeratorMoveNext(en) == 0;
        DestroyDictionaryEnumerator(en);
        DictionaryUnlock(point->sidTable);
        return any;
    };
    bool found = false;
    for (int i = 0; i < 25 && !found; ++i) {
        cptest::SendSsdp(cptest::Alive(kDeviceUdn, location, 1800));
        found = cptest::PollUntil(subscribed, 200);
    }
    CP_CHECK(found);

    // The registrar's start request: the access point's M1 comes back through its state
    // machine's reply to the held GetDeviceInfo.
    CP_CHECK(cp.SendGetDeviceInfo() == RES_SUCCESS);
    CP_CHECK(accessPoint.Wait(1));
    CP_CHECK(accessPoint.At(0) == std::make_pair(uint32(MT_UPNP_DEV_DATA), std::string()));
    CP_CHECK(device.SendData(Bytes("ap-M1"), 5, "00:00:00:00:00:00") == RES_SUCCESS);
    CP_CHECK(registrar.Wait(1));
    CP_CHECK(registrar.At(0) == std::make_pair(uint32(MT_UPNP_CP_DATA), std::string("ap-M1")));

    // M2 goes as PutMessage; the access point's M3 is its answer.
    CP_CHECK(cp.SendData(Bytes("reg-M2"), 6, nullptr) == RES_SUCCESS);
    CP_CHECK(accessPoint.Wait(2));
    CP_CHECK(accessPoint.At(1).second == "reg-M2");
    CP_CHECK(device.SendData(Bytes("ap-M3"), 5, "00:00:00:00:00:00") == RES_SUCCESS);
    CP_CHECK(registrar.Wait(2));
    CP_CHECK(registrar.At(1).second == "ap-M3");

    // An enrollee's message relayed as a WLANEvent, and the registrar's reply to it.
    const std::string mac = "02:5C:31:A8:7E:D4";
    CP_CHECK(device.SendData(Bytes("enrollee-M1"), 11, mac.c_str()) == RES_SUCCESS);
    CP_CHECK(registrar.Wait(3));
    CP_CHECK(registrar.At(2) ==
             std::make_pair(uint32(MT_UPNP_CP_DATA), std::string("enrollee-M1")));
    CP_CHECK(cp.SendData(Bytes("reg-M2-for-enrollee"), 19, mac.c_str()) == RES_SUCCESS);
    CP_CHECK(accessPoint.Wait(3));
    CP_CHECK(accessPoint.At(2) ==
             std::make_pair(uint32(MT_UPNP_DEV_DATA), std::string("reg-M2-for-enrollee")));

    CP_CHECK(cp.SendSetSelectedRegistrar(Bytes("selected"), 8) == RES_SUCCESS);
    CP_CHECK(accessPoint.Wait(4));
    CP_CHECK(accessPoint.At(3) ==
             std::make_pair(uint32(MT_UPNP_SET_SELECTED_REGISTRAR), std::string("selected")));

    CP_CHECK(cp.StopMonitor() == RES_SUCCESS);
    CP_CHECK(device.StopMonitor() == RES_SUCCESS);
    CP_CHECK(cp.Deinit() == RES_SUCCESS);
    CP_CHECK(device.Deinit() == RES_SUCCESS);
    return 0;
}

TEST(CpDeviceInterop, RegistrarAndAccessPointOverUpnp) {
    const int rc = kittest::RunInNetNamespace(nullptr, Registration);
    if (rc == -1) GTEST_SKIP() << "needs root for a private network namespace";
    EXPECT_EQ(rc, 0) << "failed at line " << rc << " (see stderr)";
}

}  // namespace
