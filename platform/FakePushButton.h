#pragma once
// A stand-in for the push button, for tests: Press() queues one press, Fail() ends the source.
#include <condition_variable>
#include <mutex>

#include "platform/PushButton.h"

class CFakePushButton : public CPushButton {
public:
    explicit CFakePushButton(bool openOk = true) : m_openOk(openOk) {}
    bool Open() override { return m_openOk; }
    bool WaitPress() override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return m_presses > 0 || m_failed; });
        if (m_presses == 0) return false;
        --m_presses;
        return true;
    }
    void Press() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_presses;
        m_cv.notify_all();
    }
    void Fail() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failed = true;
        m_cv.notify_all();
    }

private:
    bool m_openOk;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_presses = 0;
    bool m_failed = false;
};
