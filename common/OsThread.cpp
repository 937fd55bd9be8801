#include "common/OsThread.h"

#include <exception>
#include <system_error>

#include "inc/WscError.h"

COsThread& COsThread::operator=(COsThread&& other) noexcept {
    if (this != &other) {
        if (m_joinable) std::terminate();
        Take(other);
    }
    return *this;
}

COsThread::~COsThread() {
    if (m_joinable) std::terminate();
}

void COsThread::Take(COsThread& other) noexcept {
    m_thread = other.m_thread;
    m_joinable = other.m_joinable;
    other.m_thread = pthread_t{};
    other.m_joinable = false;
}

void* COsThread::Entry(void* arg) noexcept {
    // An exception that leaves the body ends the process, as it would on a std::thread.
    std::unique_ptr<Body> body(static_cast<Body*>(arg));
    body->Run();
    return nullptr;
}

void COsThread::Start(size_t stackBytes, std::unique_ptr<Body> body) {
    pthread_t t;
    if (OsThreadCreate(&t, &COsThread::Entry, body.get(), stackBytes) != RES_SUCCESS)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "COsThread");
    body.release();  // the thread owns it now
    m_thread = t;
    m_joinable = true;
}

void COsThread::join() {
    if (!m_joinable) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
    if (pthread_equal(m_thread, pthread_self()))
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    const int rc = pthread_join(m_thread, nullptr);
    if (rc != 0) throw std::system_error(rc, std::generic_category());
    m_thread = pthread_t{};
    m_joinable = false;
}

void COsThread::detach() {
    if (!m_joinable) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
    pthread_detach(m_thread);
    m_thread = pthread_t{};
    m_joinable = false;
}
