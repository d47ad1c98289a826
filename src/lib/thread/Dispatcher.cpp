// The dispatcher's loop, on epoll.
#include "thread/Dispatcher.h"

#include "util/FileDesc.h"
#include "util/Mutex.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <map>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unordered_map>

// Waits in epoll for descriptors and timers and runs their callbacks on the thread that calls
// run(), while other threads add and withdraw work under _lock. A turn sleeps until an event or
// the earliest timer, delivers the events, then runs the timers that are due. Callbacks are moved
// out of the tables under the lock and called without it, so they may register, cancel or post
// again. A registration serves one event, and a timer due before the sleep would end cuts it short
// through an eventfd.
class Dispatcher::Loop {
public:
    Loop()
    {
        epoll_event event = eventFor({_wakeUp.fd(), 0}, EPOLLIN);
        epoll_ctl(_epoll.fd(), EPOLL_CTL_ADD, _wakeUp.fd(), &event);
    }

    void watch(int fd, Readiness readiness, Work callback)
    {
        const MutexLock hold(_lock);
        Watch& watch = _watches.try_emplace(fd, Watch{{}, ++_lastSerial}).first->second;
        // The replaced callback dies with the parameter, after the lock is released, so its
        // destructor may call in here again.
        watch.callbacks[readiness].swap(callback);
        // A plain file cannot be watched, and is always ready.
        if (!arm(fd, watch))
            addTimer(0, std::exchange(watch.callbacks[readiness], nullptr));
    }

    void forget(int fd)
    {
        decltype(_watches)::node_type forgotten; // its callbacks die outside the lock
        const MutexLock hold(_lock);
        if ((forgotten = _watches.extract(fd)))
            epoll_ctl(_epoll.fd(), EPOLL_CTL_DEL, fd, nullptr);
    }

    TimerKey schedule(long milliseconds, Work callback)
    {
        const MutexLock hold(_lock);
        return addTimer(milliseconds, std::move(callback));
    }

    bool cancel(TimerKey key)
    {
        // Declared before the lock, so the cancelled work dies after the unlock. A timer already
        // taken up is no longer in the map, and the answer is false.
        decltype(_timers)::node_type cancelled;
        const MutexLock hold(_lock);
        return !(cancelled = _timers.extract(key)).empty();
    }

    bool isScheduled(TimerKey key)
    {
        const MutexLock hold(_lock);
        return _timers.contains(key);
    }

    void turn()
    {
        epoll_event events[EventsPerTurn];
        const int count = epoll_wait(_epoll.fd(), events, EventsPerTurn, timeToNextTimer());
        for (int index = 0; index < count; ++index)
            deliver(events[index]);
        // The time is read once, so work that keeps posting itself is left for a later turn as
        // soon as the clock has moved on.
        for (const long time = now(); const Work callback = takeDueTimer(time);)
            callback();
    }

private:
    static constexpr int EventsPerTurn = 64;

    struct Watch {
        Work callbacks[2];
        std::uint32_t serial = 0;
    };

    // Names a watch in its events. An event can outlive its descriptor, whose number may be another's by then.
    struct Tag {
        int fd;
        std::uint32_t serial;
    };

    static epoll_event eventFor(Tag tag, std::uint32_t events)
    {
        return {events, {.u64 = std::bit_cast<std::uint64_t>(tag)}};
    }

    // Needs _lock held. EPOLLONESHOT silences the descriptor after one event until it is armed
    // again; MOD serves one that epoll knows already, ADD a first registration.
    bool arm(int fd, const Watch& watch)
    {
        epoll_event event = eventFor({fd, watch.serial}, EPOLLONESHOT);
        if (watch.callbacks[Readable])
            event.events |= EPOLLIN;
        if (watch.callbacks[Writable])
            event.events |= EPOLLOUT;
        return epoll_ctl(_epoll.fd(), EPOLL_CTL_MOD, fd, &event) == 0 ||
               epoll_ctl(_epoll.fd(), EPOLL_CTL_ADD, fd, &event) == 0;
    }

    // Needs _lock held. With now() at 1000, a wait of 5 is due at 1006 and a wait of 0 at 1000;
    // the sequence keeps timers due together in the order they were added.
    TimerKey addTimer(long milliseconds, Work callback)
    {
        // The clock is cut to milliseconds, so one more keeps a timer from firing early.
        const TimerKey key{now() + (milliseconds > 0 ? milliseconds + 1 : 0), ++_lastSequence};
        _timers.emplace(key, std::move(callback));
        if (key.due < _sleepsUntil) {
            _sleepsUntil = key.due;
            eventfd_write(_wakeUp.fd(), 1);
        }
        return key;
    }

    int timeToNextTimer()
    {
        const MutexLock hold(_lock);
        // Set under the lock that addTimer needs, so a timer added between here and epoll_wait
        // still writes the eventfd. Without timers the wait is clamped to INT_MAX.
        _sleepsUntil = _timers.empty() ? LONG_MAX : _timers.begin()->first.due;
        return static_cast<int>(std::clamp<long>(_sleepsUntil - now(), 0, INT_MAX));
    }

    void deliver(const epoll_event& event)
    {
        const auto tag = std::bit_cast<Tag>(std::uint64_t(event.data.u64));
        if (eventfd_t ignored = 0; tag.fd == _wakeUp.fd()) {
            // Reading clears the counter; left set, it would end each later epoll_wait at once.
            eventfd_read(_wakeUp.fd(), &ignored);
            return;
        }
        // One at a time: the first callback may withdraw the second.
        for (const Readiness readiness : {Writable, Readable})
            if (event.events & ((readiness == Readable ? EPOLLIN : EPOLLOUT) | EPOLLERR | EPOLLHUP))
                if (const Work callback = takeCallback(tag, readiness))
                    callback();
    }

    Work takeCallback(Tag tag, Readiness readiness)
    {
        const MutexLock hold(_lock);
        const auto found = _watches.find(tag.fd);
        // Another serial means that the number was forgotten and registered anew since the event,
        // which must not use up the new callback.
        if (found == _watches.end() || found->second.serial != tag.serial)
            return nullptr;
        Work callback = std::exchange(found->second.callbacks[readiness], nullptr);
        // The one shot disarmed both directions, so the one still waited for is armed again.
        if (found->second.callbacks[1 - readiness])
            arm(tag.fd, found->second);
        return callback;
    }

    Work takeDueTimer(long time)
    {
        const MutexLock hold(_lock);
        if (_timers.empty() || _timers.begin()->first.due > time)
            return nullptr;
        return std::move(_timers.extract(_timers.begin()).mapped());
    }

    const FileDesc _epoll{epoll_create1(EPOLL_CLOEXEC)};
    const FileDesc _wakeUp{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    Mutex _lock;
    std::unordered_map<int, Watch> _watches;
    std::map<TimerKey, Work> _timers;
    std::uint32_t _lastSerial = 0;
    unsigned long _lastSequence = 0;
    long _sleepsUntil = 0;
};

Dispatcher::Loop& Dispatcher::loop()
{
    // Not destroyed at exit, so threads still running then can go on using it.
    static auto* const instance = new Loop();
    return *instance;
}

void Dispatcher::register_fd(int fd, Readiness readiness, Work callback)
{
    loop().watch(fd, readiness, std::move(callback));
}

void Dispatcher::unregister_fd(int fd)
{
    loop().forget(fd);
}

void Dispatcher::post(Work callback)
{
    schedule(0, std::move(callback));
}

void Dispatcher::run()
{
    for (;;)
        loop().turn();
}

long Dispatcher::now()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return time.tv_sec * 1000 + time.tv_nsec / 1'000'000;
}

Dispatcher::TimerKey Dispatcher::schedule(long milliseconds, Work callback)
{
    return loop().schedule(milliseconds, std::move(callback));
}

bool Dispatcher::cancel(TimerKey key)
{
    return loop().cancel(key);
}

bool Dispatcher::isScheduled(TimerKey key)
{
    return loop().isScheduled(key);
}
