#pragma once
// A stand-in for the interface requests, for tests: answers with a fixed address or result.
#include <string.h>

#include <string>

#include "platform/NetIf.h"

class CFakeNetIf : public CNetIf {
public:
    explicit CFakeNetIf(const uint8 (&mac)[6], int result = NETIF_OK) : m_result(result) {
        memcpy(m_mac, mac, sizeof(m_mac));
    }
    int GetHwAddr(const char* ifName, uint8 mac[6]) override {
        ++m_calls;
        m_lastIfName = ifName;
        if (m_result == NETIF_OK) memcpy(mac, m_mac, sizeof(m_mac));
        return m_result;
    }
    int Calls() const { return m_calls; }
    const std::string& LastIfName() const { return m_lastIfName; }

private:
    uint8 m_mac[6];
    int m_result;
    int m_calls = 0;
    std::string m_lastIfName;
};
