// Threads, the worker pool and the global control lock.
#pragma once

#include <functional>

using Work = std::function<void()>;

class Thread {
public:
    // Which locks a new thread starts with.
    enum Control { WithControl = 0, WithConfig = 1, Unlocked = 2 };
    // The result of start in a program that runs on one thread.
    static constexpr int NotThreaded = -99;

    // A program runs on one thread until it calls this, which starts the dispatcher's thread.
    static void enableThreading();
    static bool threaded();

    // Starts a detached thread: 0, NotThreaded, or a negated error number, which is logged.
    static int start(Work entry, Control control, const char* name);
    // Runs the work on a thread of the pool, which grows only while its threads are all blocked. On one thread,
    // the dispatcher runs it. It starts without locks.
    static void submit(Work work);
    // The same, for a caller that is about to finish. A thread of the pool wakes no other, which would cost more than
    // most work does: it takes this up itself, unless it is still busy some 10 milliseconds later.
    static void submitFollowUp(Work work);

    // Transactions run under the control lock by default. Both are harmless when there is nothing to do.
    static void gainControl();
    static void loseControl();

    // Blocks, giving up the control lock and the configuration read hold as any wait does.
    static void sleep(long milliseconds);
};

// Holds the configuration lock for reading and, on request, the control lock: how transactions and timer actions run.
// Scopes nest: a thread that had the control lock before has it afterwards.
class ActionLocks {
public:
    explicit ActionLocks(bool withControl);
    ActionLocks(const ActionLocks&) = delete;
    ~ActionLocks();

private:
    bool _hadControl;
};
