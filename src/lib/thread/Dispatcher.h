// The one loop that watches descriptors and timers.
#pragma once

#include "thread/Thread.h"

// In a daemon it has a thread of its own, and callbacks must neither block nor take the configuration lock: they
// hand work to the pool. In the other programs it is the main loop, and callbacks do the work, one at a time.
// Any thread may call these.
class Dispatcher {
public:
    enum Readiness { Readable, Writable };

    // Calls back once, when the descriptor is ready or broken. Replaces an earlier registration of that readiness.
    static void register_fd(int fd, Readiness readiness, Work callback);
    // Forgets both registrations; due before the descriptor is closed. A callback already taken up may still run.
    static void unregister_fd(int fd);
    static void post(Work callback);
    [[noreturn]] static void run();

    // Milliseconds on a clock that never jumps.
    static long now();

private:
    friend class Timer;

    struct TimerKey {
        long due = 0;
        unsigned long sequence = 0;

        auto operator<=>(const TimerKey&) const = default;
    };
    class Loop;

    static Loop& loop();
    static TimerKey schedule(long milliseconds, Work callback);
    static bool cancel(TimerKey key);
    static bool isScheduled(TimerKey key);
};
