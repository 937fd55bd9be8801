#pragma once
// A thread with the ownership of std::thread and an explicit stack size, which std::thread
// cannot take (see kOsStackSmall and kOsStackLarge in OsLayer.h). Joinable until joined or
// detached; destroying or overwriting a joinable one ends the process, as with std::thread.
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/OsLayer.h"

class COsThread {
public:
    COsThread() noexcept = default;

    // Runs fn(args...) (a member function takes its object first) on a new thread with a stack
    // of OsStackBytes(stackBytes). Throws std::system_error when no thread can be had.
    template <class Fn, class... Args>
    COsThread(size_t stackBytes, Fn&& fn, Args&&... args) {
        using Call = std::tuple<std::decay_t<Fn>, std::decay_t<Args>...>;
        Start(stackBytes, std::make_unique<BodyOf<Call>>(
                              Call(std::forward<Fn>(fn), std::forward<Args>(args)...)));
    }

    COsThread(COsThread&& other) noexcept { Take(other); }
    COsThread& operator=(COsThread&& other) noexcept;
    COsThread(const COsThread&) = delete;
    COsThread& operator=(const COsThread&) = delete;
    ~COsThread();

    bool joinable() const noexcept { return m_joinable; }
    // Throws std::system_error when not joinable or when called from the thread itself.
    void join();
    void detach();

private:
    struct Body {
        virtual ~Body() = default;
        virtual void Run() = 0;
    };
    template <class Call>
    struct BodyOf final : Body {
        explicit BodyOf(Call&& c) : call(std::move(c)) {}
        void Run() override {
            std::apply([](auto&&... a) { std::invoke(std::forward<decltype(a)>(a)...); },
                       std::move(call));
        }
        Call call;
    };

    void Start(size_t stackBytes, std::unique_ptr<Body> body);
    void Take(COsThread& other) noexcept;
    static void* Entry(void* arg) noexcept;

    pthread_t m_thread{};
    bool m_joinable = false;
};
