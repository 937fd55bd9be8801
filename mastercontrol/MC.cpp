// The master control's life cycle, the per-mode set-up and the MC thread.
#include "mastercontrol/MC.h"

#include <openssl/evp.h>
#include <string.h>

#include <new>

#include "aplock/ApLock.h"
#include "common/Durations.h"
#include "common/OsLayer.h"
#include "common/slist/slist.h"
#include "inc/WscError.h"
#include "inc/WscQueue.h"
#include "mastercontrol/MCText.h"
#include "regprot/RegProt.h"
#include "regprot/Settings.h"
#include "statemachine/EnrolleeSM.h"
#include "statemachine/RegistrarSM.h"
#include "transport/TransportRouter.h"

namespace {

void RefreshHook(void* cookie) {
    static_cast<MC*>(cookie)->RefreshIes();
}

const uint16 kEncrNone = 0x0001;

}  // namespace

void MC::DhKeyFree::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

void MC::SettingsFree::operator()(SettingsRecord* rec) const {
    SettingsRecordDeleter()(rec);
}

MC::MC(TransportFactory factory) : m_factory(std::move(factory)) {}

MC::~MC() {
    Deinit();
}

uint32 MC::Init(TransportCallback mainCallback, void* cookie) {
    if (m_initialised) return RES_ALREADY_INITIALIZED;
    g_mc_q.Init();
    if (OsThreadCreate(&m_cbThread, EventThreadEntry, this, kOsStackLarge) != RES_SUCCESS)
        return RES_SYSTEM_ERROR;
    auto makeOwned = [&] {
        std::unique_ptr<Info> newInfo(new Info());
        std::unique_ptr<CRegProt> newProt(new CRegProt());
        std::unique_ptr<CTransportRouter> newRouter(new CTransportRouter(m_factory));
        if (!mainCallback || newProt->Init() != RES_SUCCESS || newRouter->Init() != RES_SUCCESS)
            return false;
        CMutexLock g(m_lock);
        info = std::move(newInfo);
        regProt = std::move(newProt);
        trans = std::move(newRouter);
        m_mainCallback = mainCallback;
        m_mainCallbackCookie = cookie;
        trans->SetMasterCallback(PostToMc, this);
        trans->SetSmCallback(nullptr, nullptr);
        return true;
    };
    bool made = false;
    try {
        made = makeOwned();
    } catch (...) {
        // An object that could not be built fails the step like any other failure.
    }
    if (!made) {
        // Nothing is left running: the thread started here is ended again.
        PostQuit();
        OsThreadJoin(m_cbThread);
        m_cbThread = 0;
        return RES_SYSTEM_ERROR;
    }
    ApLockSetRefreshHook(RefreshHook, this);
    m_initialised = 1;
    return RES_SUCCESS;
}

uint32 MC::StartStack() {
    if (!m_initialised) return RES_NOT_INITIALIZED;
    CMutexLock g(m_lock);
    if (m_stackStarted) return RES_STACK_STARTED;
    uint32 mode = 0;
    auto setUp = [&]() REQUIRES(m_lock) {
        mp_regInfoList = ListCreate();
        if (!mp_regInfoList) return false;
        mp_enrInfoList = ListCreate();
        if (!mp_enrInfoList) return false;
        {
            CMutexLock ie(m_ieLock);
            mp_neighborInfoList = ListCreate();
            if (!mp_neighborInfoList) return false;
        }
        Info::RemoveStaleTempFiles();
        if (info->ReadConfigFile() != RES_SUCCESS) return false;
        m_ufdWritePending = 0;
        m_ufdReadPending = 0;
        m_enrolleePromptShown = 0;
        mode = info->GetConfiguredMode();
        if (SetupModeStack(mode) != RES_SUCCESS) return false;
        return !info->GetUsbKey() || trans->StartTransport(TT_UFD) == RES_SUCCESS;
    };
    bool started = false;
    try {
        started = setUp();
    } catch (...) {
        // An exception of the set-up fails the start like any other failure.
    }
    if (!started) {
        // A failed start leaves nothing behind, so a later start begins afresh.
        try {
            if (info->GetUsbKey()) trans->StopMonitor(TT_UFD);
            StopStateMachines(mode);
        } catch (...) {
            // The lists are freed all the same.
        }
        FreeLists();
        return RES_STACK_FAILURE;
    }
    m_stackStarted = 1;
    TransportMsg* msg = AmCreateMode(AmMode{mode, info->GetUsbKey(), info->GetUseUpnp()});
    if (!msg) return RES_OUT_OF_MEMORY;
    SendToApp(msg);
    return RES_SUCCESS;
}

uint32 MC::SetupModeStack(uint32 mode) {
    uint32 rc;
    {
        DhKeyPtr pair;
        CByteBuffer pub;
        rc = CRegProt::MakeDhKeyPair(pair, pub);
        if (rc != RES_SUCCESS) return rc;
        CByteBuffer hash;
        CRegProt::Sha256Digest(pub, hash);
        // The machines' sessions may still use the pair before this one: it is kept until
        // they have started new sessions or are released.
        m_dhKeyPrevious = std::move(m_dhKey);
        m_dhKey.reset(pair.release());
        info->SetDhKey(m_dhKey.get());
        if (info->SetPublicKey(pub) != RES_SUCCESS || info->SetPublicKeyHash(hash) != RES_SUCCESS)
            return RES_SYSTEM_ERROR;
    }
    // The UPnP device names itself by the UUID its M1 carries; only the proxy-only access
    // point has no enrollee of its own.
    const McModeRow* row = McModeRowOf(mode);
    trans->SetLocalDevice(info->GetUuid(), !(row && row->proxyOnly));
    if (!row) return RES_MC_FAILURE;

    rc = MakeMachines(*row);
    if (rc != RES_SUCCESS) return rc;
    switch (row->mode) {
        case WscMode::UnconfiguredAp:
        case WscMode::Client:
            RouteTo(RowMachine(*row));
            return GenerateDevicePin(MC_PIN_REPORT);
        case WscMode::Registrar:
            RouteTo(RowMachine(*row));
            if (EnsureNetworkKey() != RES_SUCCESS) return RES_SYSTEM_ERROR;
            RebuildApSettings(nullptr);
            RebuildCredentialList();
            mp_regSM->Start(nullptr, REG_LOCAL, REG_NO_PROXY);
            mp_regSM->SetSessionSettings(mp_credentialList.get(), mp_m8ApSettings.get());
            return StartTransports(row->setup);
        case WscMode::ProxyAp:
            RouteTo(RowMachine(*row));
            if (EnsureNetworkKey() != RES_SUCCESS) return RES_SYSTEM_ERROR;
            SendApplyApSettings(AM_NOT_FORCED, AM_WITH_KEY);
            mp_regSM->Start(nullptr, REG_NOT_LOCAL, REG_PROXY);
            rc = StartTransports(row->setup);
            if (rc != RES_SUCCESS) return rc;
            SendBeaconIe(IE_CONFIGURED, IE_NO_REGISTRAR);
            return RES_SUCCESS;
        case WscMode::ConfiguredAp: {
            if (EnsureNetworkKey() != RES_SUCCESS) return RES_SYSTEM_ERROR;
            rc = StartTransports(row->setupEarly);
            if (rc != RES_SUCCESS) return rc;
            SendApplyApSettings(AM_FORCED, AM_WITH_KEY);
            RebuildApSettings(nullptr);
            RebuildCredentialList();
            CSecretCopy pin = info->GetDevicePin();
            if (!pin.Length()) {
                rc = GenerateDevicePin(MC_PIN_REPORT);
                if (rc != RES_SUCCESS) return rc;
                pin = info->GetDevicePin();
                if (!pin.Length()) return RES_SYSTEM_ERROR;
            }
            auto old = std::move(mp_m7ApSettings);
            mp_m7ApSettings = BuildM7ApSettings();
            mp_enrSM->Start(nullptr, nullptr, mp_m7ApSettings.get(),
                            reinterpret_cast<const uint8*>(pin.Data()), pin.Length());
            old.reset();
            // Only now, with its new session, may the enrollee answer (after a switch from
            // mode 1 the old one's messages found no machine until here).
            RouteTo(RowMachine(*row));
            mp_regSM->Start(nullptr, REG_LOCAL, REG_PROXY);
            mp_regSM->SetSessionSettings(mp_credentialList.get(), mp_m8ApSettings.get());
            rc = StartTransports(row->setup);
            if (rc == RES_SUCCESS) {
                PauseUnlocked(DurationMs(Duration::Mode5Pause));
                SendBeaconIe(IE_CONFIGURED, IE_NO_REGISTRAR);
                SendProbeResponseIe(WPS_RESPONSE_AP, WPS_STATE_CONFIGURED, IE_NO_REGISTRAR);
            }
            return rc;
        }
    }
    return RES_MC_FAILURE;
}

uint32 MC::MakeMachines(const McModeRow& row) {
    if (row.registrar) {
        uint32 rc = MakeMachine(mp_regSM);
        if (rc != RES_SUCCESS) return rc;
    }
    if (row.enrollee) {
        uint32 rc = MakeMachine(mp_enrSM);
        if (rc != RES_SUCCESS) return rc;
        mp_enrSM->SetHoldAfterSuccess(row.enrolleeAwaitsSwitch);
    }
    return RES_SUCCESS;
}

CStateMachine* MC::RowMachine(const McModeRow& row) const {
    switch (row.routeTo) {
        case McMachine::Registrar:
            return mp_regSM.get();
        case McMachine::Enrollee:
            return mp_enrSM.get();
        case McMachine::None:
            break;
    }
    return nullptr;
}

bool MC::TransportWanted(const McTransportStep& step, uint8 wlan) const {
    switch (step.when) {
        case McWhen::Always:
            return true;
        case McWhen::RegistrarWireless:
            return info->GetRegistrarWireless() != 0;
        case McWhen::UseUpnp:
            return info->GetUseUpnp() != 0;
        case McWhen::NoUpnp:
            return info->GetUseUpnp() == 0;
        case McWhen::WlanAsked:
            return wlan != 0;
    }
    return false;
}

uint32 MC::StartTransports(const McTransports& list, uint8 wlan) {
    for (const McTransportStep& step : list) {
        if (!TransportWanted(step, wlan)) continue;
        uint32 rc = trans->StartTransport(step.type);
        if (rc != RES_SUCCESS) return rc;
    }
    return RES_SUCCESS;
}

void MC::StopTransports(const McTransports& list) {
    for (const McTransportStep& step : list)
        if (TransportWanted(step, MC_NO_WLAN)) trans->StopMonitor(step.type);
}

template <typename T>
uint32 MC::MakeMachine(std::unique_ptr<T>& slot) {
    // A machine kept from mode 1 gets the new record and the new key pair.
    if (slot) {
        slot->SetDeviceContext(info->GetDeviceRecord(), info->GetLock(), m_dhKey.get());
        return RES_SUCCESS;
    }
    uint32 rc = RES_SUCCESS;
    std::unique_ptr<T> sm = CreateStateMachine<T>(regProt.get(), trans.get(), &rc);
    if (!sm) return rc;
    sm->SetMasterCallback(PostToMc, this);
    sm->SetDeviceContext(info->GetDeviceRecord(), info->GetLock(), m_dhKey.get());
    slot = std::move(sm);
    return RES_SUCCESS;
}

void MC::RouteTo(CStateMachine* sm) {
    trans->SetSmCallback(sm ? CStateMachine::PostToSm : nullptr, sm);
}

void MC::RouteAfterResult() {
    // A mode without an enrollee keeps its registrar reachable.
    if (mp_enrSM)
        RouteTo(mp_enrSM.get());
    else
        RouteTo(mp_regSM.get());
}

uint32 MC::EnsureNetworkKey() {
    if (info->IsNwKeySet()) return RES_SUCCESS;
    // An open network has no key to make up.
    if (info->GetEncrTypeFlags() == kEncrNone) return RES_SUCCESS;
    return GenerateRandomPsk() == RES_SUCCESS ? RES_SUCCESS : RES_SYSTEM_ERROR;
}

void MC::PauseUnlocked(uint32 ms) {
    if (!ms) return;
    m_lock.Unlock();
    OsSleepMs(ms);
    m_lock.Lock();
}

void MC::SendToApp(TransportMsg* msg) {
    if (!msg) return;
    if (!m_mainCallback) {
        TransportMsgFree(msg);
        return;
    }
    m_mainCallback(msg, m_mainCallbackCookie);
}

void MC::SendApplyApSettings(uint8 force, uint8 hasKey) {
    AmApplyApSettings m = {};
    std::string ssid = info->GetSsid();
    std::string keyMgmt = info->GetKeyMgmt();
    McCopyText(m.ssid, sizeof(m.ssid), ssid.c_str());
    McCopyText(m.keyMgmt, sizeof(m.keyMgmt), keyMgmt.c_str());
    if (hasKey) {
        CSecretCopy key = info->GetNwKey();
        uint32 n = key.Length() < sizeof(m.key) ? key.Length() : sizeof(m.key);
        if (n) memcpy(m.key, key.Data(), n);
        m.keyLen = n;
    }
    m.force = force;
    m.hasKey = hasKey;
    SendToApp(AmCreateApplyApSettings(m));
    OPENSSL_cleanse(m.key, sizeof(m.key));
}

uint32 MC::StopStack() {
    if (!m_initialised) return RES_NOT_INITIALIZED;
    if (!m_stackStarted) return RES_STACK_FAILURE;
    StopWalkTimer();
    CMutexLock g(m_lock);
    if (!m_stackStarted) return RES_STACK_FAILURE;
    uint32 rc = RES_SUCCESS;
    try {
        if (info->GetUsbKey()) trans->StopMonitor(TT_UFD);
        StopStateMachines(info->GetConfiguredMode());
    } catch (...) {
        rc = RES_STACK_FAILURE;
    }
    m_ufdWritePending = 0;
    m_ufdReadPending = 0;
    FreeLists();
    m_stackStarted = 0;
    return rc;
}

uint32 MC::StopStateMachines(uint32 mode) {
    // The router's machine callback goes first, so nothing is posted to a machine being freed.
    trans->SetSmCallback(nullptr, nullptr);
    mp_enrSM.reset();
    mp_regSM.reset();
    m_dhKeyPrevious.reset();
    m_cancelAwaiting = 0;
    m_eapSessionActive = 0;
    m_eapStation.clear();
    if (const McModeRow* row = McModeRowOf(mode)) StopTransports(row->stop);
    return RES_SUCCESS;
}

void MC::FreeLists() {
    for (List** list : {&mp_regInfoList, &mp_enrInfoList}) {
        if (!*list) continue;
        ListDelete(*list);  // nothing adds to these two
        *list = nullptr;
    }
    CMutexLock ie(m_ieLock);
    if (!mp_neighborInfoList) return;
    while (ListGetCount(mp_neighborInfoList) > 0) {
        void* first = ListGetFirst(mp_neighborInfoList);
        ListRemoveItem(mp_neighborInfoList, first);
        delete static_cast<NeighborRecord*>(first);
    }
    ListDelete(mp_neighborInfoList);
    mp_neighborInfoList = nullptr;
}

uint32 MC::Deinit() {
    if (!m_initialised) return RES_NOT_INITIALIZED;
    if (m_stackStarted) StopStack();
    StopWalkTimer();
    ApLockSetRefreshHook(nullptr, nullptr);
    trans->SetMasterCallback(nullptr, nullptr);
    trans->SetSmCallback(nullptr, nullptr);
    PostQuit();
    OsThreadJoin(m_cbThread);
    m_cbThread = 0;
    CMutexLock g(m_lock);
    trans->Deinit();
    regProt.reset();
    trans.reset();
    mp_m7ApSettings.reset();
    mp_m7StaSettings.reset();
    mp_m8ApSettings.reset();
    mp_credentialList.reset();
    info.reset();
    m_dhKey.reset();
    m_dhKeyPrevious.reset();
    m_mainCallback = nullptr;
    m_initialised = 0;
    return RES_SUCCESS;
}

uint32 MC::PostToMc(void* message, void* cookie) {
    if (!message) return RES_INVALID_PARAM;
    uint32 rc = g_mc_q.Enqueue(MC_QUEUE_DECLARED_SIZE, QUEUE_KIND_MC, message, SmMessageFree);
    if (rc != RES_SUCCESS) SmMessageFree(message);
    return rc;
}

uint32 MC::PostQuit() {
    TransportMsg* msg = TransportMsgCreate(MT_QUIT, nullptr, 0);
    if (!msg) return RES_OUT_OF_MEMORY;
    return PostToMc(msg, nullptr);
}

void* MC::EventThreadEntry(void* arg) {
    static_cast<MC*>(arg)->EventLoop();
    return nullptr;
}

void MC::EventLoop() {
    for (;;) {
        void* data = nullptr;
        if (g_mc_q.Dequeue(nullptr, QUEUE_KIND_MC, 0, &data) != RES_SUCCESS) return;
        auto* msg = static_cast<TransportMsg*>(data);
        if (msg->type == MT_QUIT) {
            g_mc_q.Deinit();
            SmMessageFree(msg);
            return;
        }
        try {
            HandleMessage(msg);
        } catch (...) {
            // A malformed element, body or file ends the handling of its message only.
        }
        SmMessageFree(msg);
    }
}

void MC::HandleMessage(TransportMsg* msg) {
    CMutexLock g(m_lock);
    if (!info || !trans) return;
    const McModeRow* row = McModeRowOf(info->GetConfiguredMode());
    switch (msg->type) {
        case MT_UFD_DATA:
            HandleUfdData(msg);
            break;
        case MT_PEER_STRING: {
            std::string text(
                reinterpret_cast<const char*>(TransportMsgData(msg)),
                strnlen(reinterpret_cast<const char*>(TransportMsgData(msg)), msg->length));
            SendToApp(AmCreateText(AM_PEER_TEXT, text.c_str()));
            break;
        }
        case MT_WLAN_BEACON:
        case MT_WLAN_PROBE_REQUEST:
        case MT_WLAN_PROBE_RESPONSE:
            HandleWlanReport(msg);
            break;
        case MT_SM_RESULT:
            HandleSmResult(msg);
            break;
        case MT_UFD_MOUNTED:
            HandleUfdMounted();
            break;
        case MT_UPNP_SET_SELECTED_REGISTRAR:
            if (row && row->selectedRegistrar) HandleSetSelectedRegistrar(msg);
            break;
        case MT_WALK_TIMEOUT:
            HandleWalkTimeout();
            break;
        case MT_EAP_IDENTITY:
            HandleEapIdentity(msg);
            break;
        default:
            break;
    }
}

uint16 MC::GetAuthTypeFlags() const {
    return info ? info->GetAuthTypeFlags() : 0;
}

uint16 MC::GetEncrTypeFlags() const {
    return info ? info->GetEncrTypeFlags() : 0;
}

CSecretCopy MC::GetDevicePin(uint32* length) const {
    CSecretCopy pin = info ? info->GetDevicePin() : CSecretCopy();
    if (length) *length = pin.Length();
    return pin;
}

uint32 MC::RequestUfdWrite() {
    m_ufdWritePending = 1;
    return RES_SUCCESS;
}

uint32 MC::RequestUfdPinWrite() {
    m_ufdWritePinPending = 1;
    return RES_SUCCESS;
}

uint32 MC::RequestUfdRead() {
    m_ufdReadPending = 1;
    return RES_SUCCESS;
}
