// Waiting for what other threads do.
#pragma once

#include "thread/Timer.h"

#include <gmock/gmock.h>
#include <thread>

// Whether the condition comes true, with time to spare for a loaded machine.
template <class Condition>
bool eventually(const Condition& condition)
{
    constexpr long Patience = 30 * Second;
    for (const long deadline = Dispatcher::now() + Patience; Dispatcher::now() < deadline; usleep(1000))
        if (condition())
            return true;
    return false;
}

inline bool becomesTrue(const std::atomic<bool>& flag)
{
    return eventually([&] { return flag.load(); });
}

// Gives what must not happen the time to happen.
inline void settle()
{
    usleep(50'000);
}

// A test in a process that has the dispatcher's thread and the pool.
struct Threaded : testing::Test {
    Threaded() { Thread::enableThreading(); }
};
