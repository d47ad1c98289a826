// Scoped, traced holds on semaphores and on the configuration lock.
#pragma once

#include "thread/Semaphore.h"
#include "util/String.h"

#include <source_location>

enum LockState { LOCK_REQUEST = 0, LOCK_REQ_XMOTE = 1, LOCK_HOLD = 2, LOCK_RELEASE = 3 };
enum LockType { ReadLockType = 0, WriteLockType = 1, ReleaseType = 2 };

// Keeps a record of one lock event, for the lock dump.
void loglock(const Semaphore& lock, LockState state, int type, const char* function, int line, const char* name);
// The latest records, oldest first, a line each.
string dumpLockRecords();

// What the trace lines call a lock. Machines, steps and jobs have lines of their own; their name must outlive the hold.
// A read look-up in an index has a line before it and one after the release, which some logs write without a line end.
struct LockName {
    enum Kind { Named, Machine, Step, Job, Lookup, UnendedLookup };

    LockName(const char* name, Kind lockKind = Named) : text(name), kind(lockKind) {}

    const char* text;
    Kind kind;
};

// Takes and releases a lock with its trace lines, for the few places where a scope does not fit.
void acquireTraced(Semaphore& lock, LockType type, LockName name, const std::source_location& place);
void releaseTraced(Semaphore& lock, LockName name, const std::source_location& place);

template <LockType Type>
class ScopedLock {
public:
    ScopedLock(Semaphore& lock, LockName name, std::source_location place = std::source_location::current())
        : _lock(&lock), _name(name), _place(place)
    {
        acquireTraced(lock, Type, name, place);
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    ~ScopedLock() { release(); }

    // Ends the hold before the scope does.
    void release()
    {
        if (_lock)
            releaseTraced(*std::exchange(_lock, nullptr), _name, _place);
    }

private:
    Semaphore* _lock;
    LockName _name;
    std::source_location _place;
};

using ReadLock = ScopedLock<ReadLockType>;
using WriteLock = ScopedLock<WriteLockType>;

// The configuration lock. It counts each thread's holds, so it nests; a release without a hold is ignored. Taking it
// for writing sets the thread's read holds aside until the write hold ends.
class SemaphoreConfig {
public:
    static void pr(const std::source_location& place = std::source_location::current());
    static void p(const std::source_location& place = std::source_location::current());
    static void releaseRead(const std::source_location& place = std::source_location::current());
    static void releaseWrite(const std::source_location& place = std::source_location::current());
    // Gives up every hold of this thread, for good: the process is about to end.
    static void abandon();
};

class ConfigReadLock {
public:
    explicit ConfigReadLock(std::source_location place = std::source_location::current()) : _place(place)
    {
        SemaphoreConfig::pr(place);
    }
    ConfigReadLock(const ConfigReadLock&) = delete;
    ~ConfigReadLock() { SemaphoreConfig::releaseRead(_place); }

private:
    std::source_location _place;
};

class ConfigWriteLock {
public:
    explicit ConfigWriteLock(std::source_location place = std::source_location::current()) : _place(place)
    {
        SemaphoreConfig::p(place);
    }
    ConfigWriteLock(const ConfigWriteLock&) = delete;
    ~ConfigWriteLock() { SemaphoreConfig::releaseWrite(_place); }

private:
    std::source_location _place;
};

// Surrounds a wait for an event, a child, a barrier or a peer. The thread gives up the control lock and its
// configuration read hold meanwhile, unless it holds any other lock.
class BlockingScope {
public:
    BlockingScope();
    BlockingScope(const BlockingScope&) = delete;
    ~BlockingScope();

private:
    bool _hadControl = false;
    int _configReadHolds = 0;
};
