// A lock and a condition that threads sleep on under it: the link's receive
// ring and the wait for received bytes. The launch listener waits on it at
// every pass, also while nothing arrives, so a wait must cost no more than the
// sleep itself. On Windows the system's own condition variable does that (a
// sleep in the kernel, under Wine too); the C++ library's, as MinGW-w64
// builds it, goes to the system's kernel objects twice more for every timed
// wait, and under Wine each of those is a round trip to the Wine server.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace platform {

// Meets the C++ Lockable requirements: std::lock_guard and std::unique_lock take it.
// Not recursive.
class Lock
{
public:
    Lock();
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    void lock();
    void unlock();
    bool try_lock();

private:
    friend class Condition;
    struct State;
    std::unique_ptr<State> state;
};

class Condition
{
public:
    Condition();
    ~Condition();
    Condition(const Condition &) = delete;
    Condition &operator=(const Condition &) = delete;

    // Wakes every thread waiting on this condition.
    void notifyAll();

    // Releases `held` while it sleeps until notified or until `timeoutMs`
    // has passed, and holds it again before it returns. False when the time
    // ran out. It may also return early for no reason, as such waits do.
    bool waitFor(std::unique_lock<Lock> &held, int timeoutMs);

    // Sleeps as above until `done()` holds (tested with `held` held) or
    // `timeoutMs` has passed in all. Returns done().
    template <class Done>
    bool waitFor(std::unique_lock<Lock> &held, int timeoutMs, Done done)
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
        while (!done()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            waitFor(held, static_cast<int>(left));
        }
        return true;
    }

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace platform
