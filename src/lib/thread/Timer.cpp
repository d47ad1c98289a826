// Timers on the dispatcher.
#include "thread/Timer.h"

#include "thread/Locks.h"
#include "util/Mutex.h"

// Builds one-shot timers on the dispatcher's schedule, and periodic ones on top of them. A Timer
// keeps one key, so enabling cancels the earlier setting first. An IntervalTimer forwards to a
// shared Runner, whose tick re-arms itself and requests a run on the pool; wake-ups join at that
// request. The Runner's lock guards its state but is not held during the action, which may
// therefore call the timer.
void Timer::enable(long milliseconds, Work callback)
{
    cancel();
    _key = Dispatcher::schedule(milliseconds, std::move(callback));
    _state = Active;
}

void Timer::cancel()
{
    if (_state == Active)
        _state = Dispatcher::cancel(_key) ? Cancelled : Expired;
}

Timer::State Timer::state() const
{
    // Expiry is worked out on demand: the stored state stays Active after the callback has gone
    // off.
    return _state == Active && !Dispatcher::isScheduled(_key) ? Expired : _state;
}

// Ticks and submitted runs hold a shared pointer to it, so a late one still finds it after the
// IntervalTimer is gone.
class IntervalTimer::Runner : public std::enable_shared_from_this<Runner> {
public:
    Runner(Work action, Locking locking) : _action(std::move(action)), _locking(locking) {}

    void setInterval(long milliseconds, bool evenIfEqual)
    {
        const MutexLock hold(_lock);
        if (milliseconds == _interval && !evenIfEqual)
            return;
        _interval = milliseconds;
        if (_interval > 0)
            return armTick();
        // Drops a run that is due but does not interrupt one that has begun. A run already
        // submitted finds nothing due and ends.
        _tick.cancel();
        _due = false;
    }

    long interval()
    {
        const MutexLock hold(_lock);
        return _interval;
    }

    void wakeUp()
    {
        const MutexLock hold(_lock);
        request();
    }

    void waitTillInactive()
    {
        const BlockingScope waiting;
        const MutexLock hold(_lock);
        // The action's own thread is let through, or it would wait for itself for ever.
        while (_running && running != this)
            _finished.wait();
    }

private:
    void armTick()
    {
        // A tick that was already under way when the timer was set again carries an old number,
        // say 3 against 4, and does nothing. Stopping leaves the number alone, hence the second
        // test on the interval.
        _tick.enable(_interval, [self = shared_from_this(), generation = ++_generation] {
            const MutexLock hold(self->_lock);
            if (generation == self->_generation && self->_interval > 0) {
                self->armTick();
                self->request();
            }
        });
    }

    // Call with the lock held. Three requests before a run begins give one run; a request during a
    // run makes the loop go round once more.
    void request()
    {
        if (_interval <= 0)
            return;
        _due = true;
        if (!std::exchange(_submitted, true))
            Thread::submitFollowUp([self = shared_from_this()] { self->runWhileDue(); });
    }

    void runWhileDue()
    {
        for (;;) {
            // The locks come first, so that whoever stops the timer under them is not overtaken.
            const ActionLocks locks(_locking == WithControl);
            if (!beginRun())
                return;
            running = this;
            _action();
            running = nullptr;
            const MutexLock hold(_lock);
            _running = false;
            _finished.broadcast();
        }
    }

    bool beginRun()
    {
        const MutexLock hold(_lock);
        // Both flags take the old value of _due in one step. When nothing is due, _submitted falls
        // too, so the next request submits afresh and none is lost.
        return _running = _submitted = std::exchange(_due, false);
    }

    static inline thread_local const Runner* running = nullptr;

    const Work _action;
    const Locking _locking;
    Mutex _lock;
    Condition _finished{_lock};
    Timer _tick;
    long _interval = 0;
    unsigned long _generation = 0;
    bool _due = false;
    bool _submitted = false;
    bool _running = false;
};

IntervalTimer::IntervalTimer(Work IntervalAction, Locking locking)
    : _runner(std::make_shared<Runner>(std::move(IntervalAction), locking))
{}

IntervalTimer::~IntervalTimer()
{
    // Stopping comes first: it clears the due run, so none can begin once the wait is over.
    update_interval(0);
    wait_till_inactive();
}

void IntervalTimer::update_interval(long milliseconds)
{
    _runner->setInterval(milliseconds, false);
}

void IntervalTimer::restart(long milliseconds)
{
    _runner->setInterval(milliseconds, true);
}

long IntervalTimer::interval() const
{
    return _runner->interval();
}

void IntervalTimer::wakeup()
{
    _runner->wakeUp();
}

void IntervalTimer::wait_till_inactive()
{
    _runner->waitTillInactive();
}
