#include "app/ProvisorMc.h"

#include "mastercontrol/MC.h"

uint32 CMcAdapter::BeginSession(uint32 type, const char* pin, uint8 wlan, uint16 id) {
    return m_mc.BeginSession(type, pin, wlan, id);
}

uint32 CMcAdapter::PrepareRegistrarCredential(const char* ssid) {
    return m_mc.PrepareRegistrarCredential(ssid);
}

uint32 CMcAdapter::RefreshIes() {
    return m_mc.RefreshIes();
}

bool CMcAdapter::GetDevicePin(std::string* pin) {
    CSecretCopy copy = m_mc.GetDevicePin();
    if (!copy.IsSet()) return false;
    pin->assign(copy.Data(), copy.Length());
    return true;
}

bool CMcAdapter::IsPinPending() {
    return m_mc.IsPinPending() != 0;
}

void CMcAdapter::ClearPinPending() {
    m_mc.ClearPinPending();
}

void CMcAdapter::RequestUfdWrite() {
    m_mc.RequestUfdWrite();
}

void CMcAdapter::RequestUfdPinWrite() {
    m_mc.RequestUfdPinWrite();
}

void CMcAdapter::RequestUfdRead() {
    m_mc.RequestUfdRead();
}

bool CMcAdapter::IsSessionActive() {
    return m_mc.IsSessionActive() != 0;
}

void CMcAdapter::CancelRaised() {
    m_mc.CancelRaised();
}

void CMcAdapter::SetSessionActive(bool active) {
    m_mc.SetSessionActive(active ? 1 : 0);
}

uint16 CMcAdapter::GetAuthTypeFlags() {
    return m_mc.GetAuthTypeFlags();
}

uint16 CMcAdapter::GetEncrTypeFlags() {
    return m_mc.GetEncrTypeFlags();
}
