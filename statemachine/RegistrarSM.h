#pragma once
// The registrar side: a local registrar that answers an enrollee itself, a proxy that relays
// an enrollee's messages to external registrars on UPnP and their answers back, or both.
#include <memory>

#include "statemachine/StateMachine.h"

class CRegistrarSM : public CStateMachine {
public:
    CRegistrarSM(CRegProt* regProt, CTransportRouter* trans);
    ~CRegistrarSM() override;

    uint32 Start(DeviceRecord* enrollee, uint8 localRegistrar, uint8 proxy) EXCLUDES(m_lock);
    uint32 BlockLocalRegistrar(uint8 block) EXCLUDES(m_lock);
    // Offered to a station enrollee in M8; set by the master control before Start.
    void SetTypeFlags(uint16 authTypeFlags, uint16 encrTypeFlags) EXCLUDES(m_lock);

    enum : uint32 { ER_MSG_MAX = 1000 };

protected:
    uint32 StepMessage(CByteBuffer* message) override REQUIRES(m_lock);
    void Restart() override REQUIRES(m_lock);
    uint32 OnTransportData(uint32 length, const uint8* data) override REQUIRES(m_lock);

private:
    uint32 ProcessLocally(uint32 length, const uint8* data) REQUIRES(m_lock);
    uint32 Relay(uint32 length, const uint8* data, bool* done) REQUIRES(m_lock);
    // The access point's own M1 for an external registrar's GetDeviceInfo.
    uint32 SendLocalM1() REQUIRES(m_lock);
    void Step(CByteBuffer& msg) REQUIRES(m_lock);
    void Finish(bool success) override REQUIRES(m_lock);

    uint16 m_authTypeFlags = 0;
    uint16 m_encrTypeFlags = 0;
    uint8 m_erMsgHeld = 0;
    std::unique_ptr<uint8[]> mp_erMsg;
    uint32 m_erMsgLen = 0;
    uint8 m_localBlocked = 0;
    SettingsPtr mp_enrolleeSettings;
    uint8 m_localRegistrar = 0;
    uint8 m_proxy = 0;
    uint8 m_localM2Sent = 0;
};
