#pragma once
// What the application asks of the master control, as one small interface: the daemon hands
// the application an adapter over its MC, tests a fake.
#include <string>

#include "inc/WscTypes.h"

class MC;

class CProvisorMc {
public:
    virtual ~CProvisorMc() = default;
    virtual uint32 BeginSession(uint32 type, const char* pin, uint8 wlan, uint16 id) = 0;
    virtual uint32 PrepareRegistrarCredential(const char* ssid) = 0;
    virtual uint32 RefreshIes() = 0;
    // Info's device PIN; false when there is none. The caller wipes `pin` after use.
    virtual bool GetDevicePin(std::string* pin) = 0;
    virtual bool IsPinPending() = 0;
    virtual void ClearPinPending() = 0;
    virtual void RequestUfdWrite() = 0;
    virtual void RequestUfdPinWrite() = 0;
    virtual void RequestUfdRead() = 0;
    virtual void SetSessionActive(bool active) = 0;
    // After g_cancelFlag was raised: the MC's machines act on it at once.
    virtual void CancelRaised() = 0;
    virtual bool IsSessionActive() = 0;
    virtual uint16 GetAuthTypeFlags() = 0;
    virtual uint16 GetEncrTypeFlags() = 0;
};

// The daemon's: every call goes to `mc`, which outlives the adapter.
class CMcAdapter : public CProvisorMc {
public:
    explicit CMcAdapter(MC& mc) : m_mc(mc) {}
    uint32 BeginSession(uint32 type, const char* pin, uint8 wlan, uint16 id) override;
    uint32 PrepareRegistrarCredential(const char* ssid) override;
    uint32 RefreshIes() override;
    bool GetDevicePin(std::string* pin) override;
    bool IsPinPending() override;
    void ClearPinPending() override;
    void RequestUfdWrite() override;
    void RequestUfdPinWrite() override;
    void RequestUfdRead() override;
    void SetSessionActive(bool active) override;
    void CancelRaised() override;
    bool IsSessionActive() override;
    uint16 GetAuthTypeFlags() override;
    uint16 GetEncrTypeFlags() override;

private:
    MC& m_mc;
};
