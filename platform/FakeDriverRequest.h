#pragma once
// A stand-in for the driver request, for tests: records every indication in order.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/DriverRequest.h"

class CFakeDriverRequest : public CDriverRequest {
public:
    using Indication = std::tuple<uint32, uint32, uint32>;

    int Indicate(const char* ifName, uint32 a, uint32 b, uint8 c) override {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_ifName = ifName;
            m_calls.emplace_back(a, b, c);
        }
        m_cv.notify_all();
        return m_result;
    }
    std::vector<Indication> Calls() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_calls;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_lock);
        m_calls.clear();
    }
    // Waits (at most 5 s) until at least `count` indications were given.
    bool WaitCalls(size_t count) {
        std::unique_lock<std::mutex> g(m_lock);
        return m_cv.wait_for(g, std::chrono::seconds(5), [&] { return m_calls.size() >= count; });
    }
    std::string IfName() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_ifName;
    }
    void SetResult(int result) { m_result = result; }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Indication> m_calls;
    std::string m_ifName;
    int m_result = 0;
};
