// Waiting on a condition for a limited time.
#include "util/Mutex.h"

#include <ctime>

// Waits until an absolute deadline on the monotonic clock, so setting the system time neither
// shortens nor lengthens the wait.
int Condition::timed_wait(unsigned long milliseconds)
{
    constexpr long NanosecondsPerSecond = 1'000'000'000;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1'000'000;
    // From 10.7 s, 1500 ms give 11 s and 1,200,000,000 ns, carried to 12.2 s.
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000) + deadline.tv_nsec / NanosecondsPerSecond;
    deadline.tv_nsec %= NanosecondsPerSecond;
    return pthread_cond_clockwait(&internal_cnd, &_mutex.internal_mtx, CLOCK_MONOTONIC, &deadline);
}
