#pragma once
// Where the process keeps one piece of the platform: the real implementation unless a test
// put another in its place.
#include <atomic>

template <typename T>
class CPlatformSlot {
public:
    explicit constexpr CPlatformSlot(T* real) : m_real(real), m_current(real) {}
    CPlatformSlot(const CPlatformSlot&) = delete;
    CPlatformSlot& operator=(const CPlatformSlot&) = delete;

    T& Get() const { return *m_current.load(); }
    // Puts `other` in place, or the real one back for null; returns the one it replaced.
    T* Set(T* other) { return m_current.exchange(other ? other : m_real); }

private:
    T* const m_real;
    std::atomic<T*> m_current;
};
