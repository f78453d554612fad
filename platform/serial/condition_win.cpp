// A slim reader/writer lock, taken exclusively, and a condition variable:
// both sleep in the kernel (a futex under Wine) without any other system call.
#include "condition.h"

#include <windows.h>

namespace platform {

struct Lock::State {
    SRWLOCK lock = SRWLOCK_INIT;
};

struct Condition::State {
    CONDITION_VARIABLE variable = CONDITION_VARIABLE_INIT;
};

Lock::Lock() : state(new State) {}
Lock::~Lock() = default;
void Lock::lock() { AcquireSRWLockExclusive(&state->lock); }
void Lock::unlock() { ReleaseSRWLockExclusive(&state->lock); }
bool Lock::try_lock() { return TryAcquireSRWLockExclusive(&state->lock) != FALSE; }

Condition::Condition() : state(new State) {}
Condition::~Condition() = default;

void Condition::notifyAll() { WakeAllConditionVariable(&state->variable); }

bool Condition::waitFor(std::unique_lock<Lock> &held, int timeoutMs)
{
    return SleepConditionVariableSRW(&state->variable, &held.mutex()->state->lock,
                                     static_cast<DWORD>(std::max(0, timeoutMs)), 0)
           != FALSE;
}

}  // namespace platform
