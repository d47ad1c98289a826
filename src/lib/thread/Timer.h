// One-shot and periodic timers. Neither costs a thread.
#pragma once

#include "thread/Dispatcher.h"
#include "thread/Semaphore.h"

#include <memory>

inline constexpr long Second = 1000;
inline constexpr long Minute = 60 * Second;

// Calls back on the dispatcher, never early. Its holder guards it. In a daemon a callback that is due may still run
// after cancel, so it holds a reference on what it uses.
class Timer {
public:
    enum State { NeverArmed, Active, Cancelled, Expired };

    Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { cancel(); }

    // Replaces an earlier setting.
    void enable(long milliseconds, Work callback);
    void cancel();
    State state() const;

private:
    Dispatcher::TimerKey _key;
    State _state = NeverArmed;
};

// Runs its action on the pool, one run at a time, with the configuration lock held for reading. Any thread may call
// it, the action too. The action is not a virtual operation, so that destruction can stop it while it is still whole:
// declare the timer after the members that its action uses. An action that waits for anything cannot end while the
// configuration lock is held for writing: under that lock, stop such a timer but do not destroy it.
class IntervalTimer {
public:
    enum Locking { WithoutControl, WithControl };

    explicit IntervalTimer(Work IntervalAction, Locking locking = WithoutControl);
    IntervalTimer(const IntervalTimer&) = delete;
    IntervalTimer& operator=(const IntervalTimer&) = delete;
    ~IntervalTimer();

    // Starts the period afresh when it differs from the present one; 0 stops the timer.
    void update_interval(long milliseconds);
    // Starts the period afresh in any case.
    void restart(long milliseconds);
    long interval() const;
    // One more run as soon as possible, without touching the period. Wake-ups that wait merge into one.
    void wakeup();
    // Returns when the action is not running, or at once in the action itself.
    void wait_till_inactive();

private:
    class Runner;

    std::shared_ptr<Runner> _runner;
};
