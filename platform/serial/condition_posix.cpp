// The C++ library's lock and condition variable: on Linux they sleep on a
// futex and cost nothing more.
#include "condition.h"

#include <condition_variable>

namespace platform {

struct Lock::State {
    std::mutex mutex;
};

struct Condition::State {
    std::condition_variable variable;
};

Lock::Lock() : state(new State) {}
Lock::~Lock() = default;
void Lock::lock() { state->mutex.lock(); }
void Lock::unlock() { state->mutex.unlock(); }
bool Lock::try_lock() { return state->mutex.try_lock(); }

Condition::Condition() : state(new State) {}
Condition::~Condition() = default;

void Condition::notifyAll() { state->variable.notify_all(); }

bool Condition::waitFor(std::unique_lock<Lock> &held, int timeoutMs)
{
    // The caller holds the lock; the variable releases and retakes it in place.
    std::unique_lock<std::mutex> inner(held.mutex()->state->mutex, std::adopt_lock);
    const std::cv_status status = state->variable.wait_for(inner, std::chrono::milliseconds(std::max(0, timeoutMs)));
    inner.release();
    return status == std::cv_status::no_timeout;
}

}  // namespace platform
