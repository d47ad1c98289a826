// Thread creation and the worker pool.
#include "thread/Thread.h"

#include "thread/Dispatcher.h"
#include "thread/Locks.h"
#include "thread/Timer.h"
#include "util/Debug.h"
#include "util/Mutex.h"
#include "util/UserId.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <unistd.h>

namespace {

// Starts detached threads and runs queued work on a pool that grows when it stalls. start hands a
// heap-allocated ThreadStart to runThread, which takes the requested locks and calls the entry.
// Submitted work enters the pool's queue, from which workers take it in turn, while a timer
// watches for a queue that stands still. One lock guards the queue, the counters and that timer.
// Before enableThreading, start refuses and submitted work goes to the dispatcher.
constexpr const char* StartSignature = "static int Thread::start(ThreadAttrs&, void (*)(void*), void*, int, char*)";

std::atomic<bool> threadingEnabled;
std::atomic<int> activeThreads;

struct ThreadStart {
    Work entry;
    Thread::Control control;
    string name;
};

// Owns its argument. Linux rejects a thread name longer than 15 bytes, hence the cut. The locks
// are released before the count drops, and the entry with its captures is destroyed last.
void* runThread(void* argument)
{
    constexpr int LongestThreadName = 15;
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    pthread_setname_np(pthread_self(), start->name.substr(0, LongestThreadName).c_str());
    EffectiveUser::resetThread();
    if (start->control == Thread::Unlocked) {
        start->entry();
    } else {
        const ActionLocks locks(start->control == Thread::WithControl);
        start->entry();
    }
    --activeThreads;
    return nullptr;
}

class WorkerPool {
public:
    static WorkerPool& instance()
    {
        // Never destroyed, so workers still running while the process exits keep a valid lock and
        // queue.
        static auto* const pool = new WorkerPool();
        return *pool;
    }

    void submit(Work work)
    {
        {
            const MutexLock hold(_lock);
            _queue.push_back(std::move(work));
            // With 2 threads idle, the third waiting item starts another thread while fewer than 4
            // exist; beyond that the watch decides.
            if (static_cast<int>(_queue.size()) > _idle) {
                if (_threads < CoreThreads)
                    addThread();
                watchProgress();
            }
        }
        // Outside the lock, or the thread would wake only to wait for it.
        _workArrived.signal();
    }

    void submitForLater(Work work)
    {
        const MutexLock hold(_lock);
        // Signals nobody, because the calling worker returns to take when its present work ends.
        _queue.push_back(std::move(work));
        watchProgress();
    }

    static inline thread_local bool isOwnThread = false;

private:
    static constexpr int CoreThreads = 4;
    static constexpr int MostThreads = 512;
    static constexpr long StallMilliseconds = 10;
    static constexpr long IdleMilliseconds = 2000;

    void addThread()
    {
        if (_threads < MostThreads && Thread::start([this] { serve(); }, Thread::Unlocked, "worker") == 0)
            ++_threads;
    }

    // Work that waits while none is being taken up means that every busy thread is blocked.
    void watchProgress()
    {
        if (std::exchange(_watching, true))
            return;
        // Keeps the count of items taken so far. If no thread is idle and 20 is still 20 when the
        // timer fires, one thread is added; 21 would mean progress. The watch renews itself until
        // it finds the queue empty.
        _progressTimer.enable(StallMilliseconds, [this, taken = _taken] {
            const MutexLock hold(_lock);
            _watching = false;
            if (_queue.empty())
                return;
            if (_idle > 0)
                _workArrived.broadcast();
            else if (_taken == taken)
                addThread();
            watchProgress();
        });
    }

    void serve()
    {
        isOwnThread = true;
        while (Work work = take())
            work();
    }

    // Nothing when this thread is one too many.
    Work take()
    {
        const MutexLock hold(_lock);
        while (_queue.empty()) {
            ++_idle;
            bool timedOut = false;
            if (_threads > CoreThreads)
                timedOut = _workArrived.timed_wait(IdleMilliseconds) != 0;
            else
                _workArrived.wait();
            --_idle;
            // Checked again under the lock, as work may have come or others may have left: of 5
            // threads that time out together, one leaves and 4 stay.
            if (timedOut && _queue.empty() && _threads > CoreThreads) {
                --_threads;
                return nullptr;
            }
        }
        ++_taken;
        Work work = std::move(_queue.front());
        _queue.pop_front();
        return work;
    }

    Mutex _lock;
    Condition _workArrived{_lock};
    std::deque<Work> _queue;
    Timer _progressTimer;
    unsigned long _taken = 0;
    int _threads = 0;
    int _idle = 0;
    bool _watching = false;
};

} // namespace

void Thread::enableThreading()
{
    // The flag goes up first, because start refuses without it. The exchange lets only the first
    // caller start the dispatcher.
    if (!threadingEnabled.exchange(true))
        start(Dispatcher::run, Unlocked, "dispatcher");
}

bool Thread::threaded()
{
    return threadingEnabled;
}

int Thread::start(Work entry, Control control, const char* name)
{
    if (!threaded())
        return NotThreaded;
    auto start = std::make_unique<ThreadStart>(std::move(entry), control, name);
    // Counted before creation, since a short thread may end and decrement before this one goes on.
    const int count = ++activeThreads;
    pthread_t thread{};
    if (const int error = pthread_create(&thread, nullptr, runThread, start.get())) {
        dprintfx(Debug::Always, "%s: Unable to allocate thread, running thread count = %d.  Reason is %s\n",
                 StartSignature, count - 1, strerror(error));
        --activeThreads;
        return -error;
    }
    // The new thread owns the structure now and may have freed it already; release only forgets
    // the pointer.
    static_cast<void>(start.release());
    pthread_detach(thread);
    dprintfx(Debug::Threads, "%s: Allocated new thread, running thread count = %d\n", StartSignature, count);
    return 0;
}

void Thread::submit(Work work)
{
    threaded() ? WorkerPool::instance().submit(std::move(work)) : Dispatcher::post(std::move(work));
}

void Thread::submitFollowUp(Work work)
{
    WorkerPool::isOwnThread ? WorkerPool::instance().submitForLater(std::move(work)) : submit(std::move(work));
}

void Thread::sleep(long milliseconds)
{
    const BlockingScope asleep;
    // 1500 milliseconds become 1 second and 500,000,000 nanoseconds. An interrupted nanosleep
    // stores the rest in left, so the loop sleeps only that.
    timespec left{milliseconds / 1000, milliseconds % 1000 * 1'000'000};
    while (nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
}
