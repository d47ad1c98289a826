// Lock trace lines, the configuration lock, the control lock, and what a blocking thread does with the two.
#include "thread/Locks.h"

#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/Mutex.h"

#include <cerrno>
#include <deque>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Takes and releases locks with trace lines and a bounded log of records, and counts in the
// thread-local holds what the calling thread has. The counts let the configuration lock nest: the
// first hold takes its semaphore and the last gives it up. They also tell a thread about to block
// whether it may give up control and its configuration read hold until it wakes. Where both are
// taken together, control comes before configuration. A release must come from the thread that
// acquired, since the counts are its own.
constexpr DebugFlags AnyTrace = Debug::Locks | Debug::LockRecords;
constexpr size_t KeptLockRecords = 10000;
constexpr int LongestRecordName = 127;
constexpr const char* ConfigLockName = "Configuration Lock";

constinit Semaphore configLock;
constinit Semaphore controlLock;

// The two configuration counts may both be above zero; configLock itself is then held once, for
// writing.
struct Holds {
    int ordinary = 0;
    int configRead = 0;
    int configWrite = 0;
    bool control = false;
};
thread_local Holds holds;

// lockid is printed and not followed, so the lock may be gone by the time of the dump. func_name
// is kept as a pointer and must outlive the record, while desc is a copy.
struct LOCK_RECORD {
    const void* lockid;
    int threadid;
    LockState state;
    int type;
    int sharedCount;
    timeval timestamp;
    const char* func_name;
    int line_no;
    string desc;
};

Mutex recordsLock;

std::deque<LOCK_RECORD>& lockRecords()
{
    static auto* const records = new std::deque<LOCK_RECORD>();
    return *records;
}

string recordName(LockName name)
{
    // Indexed by the kind, so the order must be that of LockName's kinds. The prefix counts
    // towards the limit: "Lock for Step " leaves 113 characters for the name.
    static constexpr const char* Prefixes[] = {"", "lock for machine ", "Lock for Step ", "Lock for Job ", "", ""};
    return (Prefixes[name.kind] + string(name.text)).substr(0, LongestRecordName);
}

void record(const Semaphore& lock, LockState state, LockType type, LockName name, const std::source_location& place)
{
    if (debugOn(Debug::LockRecords))
        loglock(lock, state, type, place.function_name(), static_cast<int>(place.line()), recordName(name).c_str());
}

const char* modeName(LockType type)
{
    return type == ReadLockType ? "read" : "write";
}

const char* lineEnd(LockName name)
{
    return name.kind == LockName::UnendedLookup ? "" : "\n";
}

void traceRequest(const Semaphore& lock, LockType type, LockName name, const std::source_location& place)
{
    const char* const function = place.function_name();
    const int line = static_cast<int>(place.line());
    switch (name.kind) {
    case LockName::Named:
        dprintfx(Debug::Locks, "LOCK: (%s, %d) Attempting to lock %s for %s.  Current state is %s, %d shared locks\n",
                 function, line, name.text, modeName(type), lock.state(), lock.reader_count());
        break;
    case LockName::Machine:
        dprintfx(Debug::Locks, "%s: Requesting %slock for machine %s.\n", function,
                 type == ReadLockType ? "shared " : "", name.text);
        break;
    case LockName::Step:
        dprintfx(Debug::Locks, "%s-%d: Attempting to lock Step %s for %s, value = %d\n", function, line, name.text,
                 modeName(type), lock.value());
        break;
    case LockName::Job:
        dprintfx(Debug::Locks, "%s: Attempting to lock Job %s for %s, value = %d\n", function, name.text,
                 modeName(type), lock.value());
        break;
    case LockName::Lookup:
    case LockName::UnendedLookup:
        dprintfx(Debug::Locks, "%s: Attempting to acquire read lock for %s%s", function, name.text, lineEnd(name));
    }
    record(lock, LOCK_REQUEST, type, name, place);
}

// Look-ups print nothing here, since their release line tells of both steps; the record is made
// for every kind.
void traceHold(const Semaphore& lock, LockType type, LockName name, const std::source_location& place)
{
    const char* const function = place.function_name();
    if (name.kind == LockName::Named)
        dprintfx(Debug::Locks, "%s, %d : Got %s %s lock.  state = %s, %d shared locks\n", function,
                 static_cast<int>(place.line()), name.text, modeName(type), lock.state(), lock.reader_count());
    else if (name.kind == LockName::Machine)
        dprintfx(Debug::Locks, "%s: Acquired %slock for machine %s.\n", function, type == ReadLockType ? "shared " : "",
                 name.text);
    else if (name.kind == LockName::Step || name.kind == LockName::Job)
        dprintfx(Debug::Locks, "%s: Got %s %s lock, value = %d\n", function,
                 name.kind == LockName::Step ? "Step" : "Job", modeName(type), lock.value());
    record(lock, LOCK_HOLD, type, name, place);
}

// Called before the lock is given up, so the state, value and reader count still include this
// hold.
void traceRelease(const Semaphore& lock, LockName name, const std::source_location& place)
{
    const char* const function = place.function_name();
    const int line = static_cast<int>(place.line());
    switch (name.kind) {
    case LockName::Named:
        dprintfx(Debug::Locks, "LOCK: (%s, %d) Releasing lock on %s.  state = %s, %d shared locks\n", function, line,
                 name.text, lock.state(), lock.reader_count());
        break;
    case LockName::Machine:
        dprintfx(Debug::Locks, "%s: Released lock for machine %s.\n", function, name.text);
        break;
    case LockName::Step:
        dprintfx(Debug::Locks, "%s-%d: Releasing lock on Step %s , value = %d\n", function, line, name.text,
                 lock.value());
        break;
    case LockName::Job:
        dprintfx(Debug::Locks, "%s: Releasing lock on Job %s , value = %d\n", function, name.text, lock.value());
        break;
    case LockName::Lookup:
    case LockName::UnendedLookup:
        dprintfx(Debug::Locks, "%s: Acquired, and released read lock for %s%s", function, name.text, lineEnd(name));
    }
    record(lock, LOCK_RELEASE, ReleaseType, name, place);
}

void takeConfigLock(LockType type, const std::source_location& place)
{
    const char* const function = place.function_name();
    dprintfx(Debug::Locks, "LOCK: %s: Attempting to lock Configuration for %s, (Current state is %s)\n", function,
             modeName(type), configLock.state());
    record(configLock, LOCK_REQUEST, type, ConfigLockName, place);
    if (type == ReadLockType) {
        configLock.pr();
        dprintfx(Debug::Locks, "%s: Got Configuration read lock, (Current state is %s, shared locks = %d)\n", function,
                 configLock.state(), configLock.reader_count());
    } else {
        configLock.p();
        dprintfx(Debug::Locks, "%s: Got Configuration write lock, (Current state is %s)\n", function,
                 configLock.state());
    }
    record(configLock, LOCK_HOLD, type, ConfigLockName, place);
}

void dropConfigLock(const std::source_location& place)
{
    // Recorded before the release, so that a hold which had to wait for it is not logged ahead of
    // it. The trace line comes after, and shows what remains.
    record(configLock, LOCK_RELEASE, ReleaseType, ConfigLockName, place);
    configLock.v();
    dprintfx(Debug::Locks, "LOCK: %s: Unlocked Configuration, (Current state is %s, remaining shared locks = %d)\n",
             place.function_name(), configLock.state(), configLock.reader_count());
}

} // namespace

void loglock(const Semaphore& lock, LockState state, int type, const char* function, int line, const char* name)
{
    // The time is taken before recordsLock, so neighbouring records can be slightly out of order
    // in time.
    timeval now{};
    gettimeofday(&now, nullptr);
    const MutexLock hold(recordsLock);
    if (lockRecords().size() == KeptLockRecords)
        lockRecords().pop_front();
    lockRecords().push_back({&lock, gettid(), state, type, lock.reader_count(), now, function, line, name});
}

string dumpLockRecords()
{
    static constexpr const char* States[] = {"request", "change", "hold", "release"};
    string text;
    const MutexLock hold(recordsLock);
    for (const LOCK_RECORD& one : lockRecords())
        text.appendf("%ld.%06ld thread %d lock %p %s type %d shared %d \"%s\" in %s, %d\n", one.timestamp.tv_sec,
                     one.timestamp.tv_usec, one.threadid, one.lockid, States[one.state], one.type, one.sharedCount,
                     one.desc.c_str(), one.func_name, one.line_no);
    return text;
}

void acquireTraced(Semaphore& lock, LockType type, LockName name, const std::source_location& place)
{
    if (debugOn(AnyTrace))
        traceRequest(lock, type, name, place);
    type == ReadLockType ? lock.pr() : lock.p();
    // Counted once the lock is held. While the count is above zero, a BlockingScope on this thread
    // gives nothing up.
    ++holds.ordinary;
    if (debugOn(AnyTrace))
        traceHold(lock, type, name, place);
}

void releaseTraced(Semaphore& lock, LockName name, const std::source_location& place)
{
    if (debugOn(AnyTrace))
        traceRelease(lock, name, place);
    --holds.ordinary;
    lock.v();
}

// A nested read hold just adds to the count, and so does one under a write hold, which already
// covers it.
void SemaphoreConfig::pr(const std::source_location& place)
{
    if (holds.configRead++ == 0 && holds.configWrite == 0)
        takeConfigLock(ReadLockType, place);
}

// An unmatched release changes nothing. Under a write hold the count falls but the semaphore stays
// held for writing.
void SemaphoreConfig::releaseRead(const std::source_location& place)
{
    if (holds.configRead > 0 && --holds.configRead == 0 && holds.configWrite == 0)
        dropConfigLock(place);
}

void SemaphoreConfig::p(const std::source_location& place)
{
    if (holds.configWrite++ > 0)
        return;
    // With its own read hold in place, the thread would wait for itself for good. Another writer
    // may get in between, so what was read before must be read again.
    if (holds.configRead > 0)
        dropConfigLock(place);
    takeConfigLock(WriteLockType, place);
}

void SemaphoreConfig::releaseWrite(const std::source_location& place)
{
    if (holds.configWrite == 0 || --holds.configWrite > 0)
        return;
    dropConfigLock(place);
    // Read holds counted before or during the write hold become real again: pr, p and releaseWrite
    // leave configRead at 1 and the semaphore held for reading. Another writer may get in between.
    if (holds.configRead > 0)
        takeConfigLock(ReadLockType, place);
}

void SemaphoreConfig::abandon()
{
    // However many holds are counted, the semaphore is held once, so one release is enough.
    if (holds.configRead > 0 || holds.configWrite > 0)
        dropConfigLock(std::source_location::current());
    holds.configRead = holds.configWrite = 0;
}

void Thread::gainControl()
{
    if (holds.control)
        return;
    // A thread that has to wait may give up its configuration read hold meanwhile, so the
    // configuration can have changed on return.
    if (!controlLock.try_p()) {
        const BlockingScope waiting;
        controlLock.p();
    }
    holds.control = true;
}

void Thread::loseControl()
{
    if (std::exchange(holds.control, false))
        controlLock.v();
}

ActionLocks::ActionLocks(bool withControl) : _hadControl(holds.control)
{
    if (withControl)
        Thread::gainControl();
    SemaphoreConfig::pr();
}

ActionLocks::~ActionLocks()
{
    SemaphoreConfig::releaseRead();
    // Puts control back as the constructor found it, whatever was gained or lost in between.
    _hadControl ? Thread::gainControl() : Thread::loseControl();
}

BlockingScope::BlockingScope()
{
    // Taking the two back while holding another lock could deadlock with a thread that has them
    // and wants that lock. A write hold may cover a half-made change.
    if (holds.ordinary > 0 || holds.configWrite > 0)
        return;
    _hadControl = holds.control;
    Thread::loseControl();
    // Three nested read holds are one hold of the semaphore: 3 is put aside, the count goes to 0
    // and v() is called once. The destructor calls pr() once and restores the 3.
    _configReadHolds = std::exchange(holds.configRead, 0);
    if (_configReadHolds > 0)
        configLock.v();
}

BlockingScope::~BlockingScope()
{
    // Taking the locks back may change errno, which the caller still needs from the call that
    // blocked.
    const int savedErrno = errno;
    if (_hadControl)
        Thread::gainControl();
    if (_configReadHolds > 0) {
        configLock.pr();
        holds.configRead = _configReadHolds;
    }
    errno = savedErrno;
}
