// Items that are handed to a function when the time of day reaches theirs.
#pragma once

#include "thread/Timer.h"
#include "util/Mutex.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <set>

// An item has a member `due`, and its operator< puts earlier ones first; equal items are all kept. `process` runs on
// the pool under the control lock, an item at a time, and may enqueue. Any thread may enqueue.
template <class Item>
class TimeDelayQueue {
public:
    explicit TimeDelayQueue(std::function<void(const Item&)> process) : _process(std::move(process)) {}

    void enqueue(Item item)
    {
        const MutexLock hold(_lock);
        _items.insert(std::move(item));
        _timer.update_interval(AtOnce); // a restart would let a stream of items put the run off
    }

    size_t size() const
    {
        const MutexLock hold(_lock);
        return _items.size();
    }

    // Shows each waiting item, the next one due first, to `visit`, which must not enqueue.
    template <class Visitor>
    void scan(Visitor visit) const
    {
        const MutexLock hold(_lock);
        for (const Item& item : _items)
            visit(item);
    }

private:
    static constexpr long AtOnce = 1;
    // The timer does not follow changes of the clock, so it is set for no longer than this.
    static constexpr long LongestWait = Minute;

    void run()
    {
        while (const std::optional<Item> item = dequeueDue())
            _process(*item);
    }

    // When nothing is due, sets the timer for the first item.
    std::optional<Item> dequeueDue()
    {
        const MutexLock hold(_lock);
        if (_items.empty()) {
            _timer.restart(0);
            return std::nullopt;
        }
        const time_t left = _items.begin()->due - time(nullptr);
        if (left <= 0)
            return std::move(_items.extract(_items.begin()).value());
        _timer.restart(std::min(left * Second, LongestWait));
        return std::nullopt;
    }

    const std::function<void(const Item&)> _process;
    mutable Mutex _lock;
    std::multiset<Item> _items;
    IntervalTimer _timer{[this] { run(); }, IntervalTimer::WithControl};
};
