// When a manager passes on what the startds have reported.
#pragma once

#include <atomic>
#include <climits>

// Changes are forwarded at a tick that no update has preceded since the last tick, so that a burst travels together.
// Any thread may use it.
class ForwardingPace {
public:
    static constexpr long NoLimit = LONG_MAX;

    // A change that has waited this many milliseconds is forwarded at the next tick, quiet or not.
    // Each forwarding walks all machines, so a tick that comes sooner after it than the shortest pause does not count.
    explicit ForwardingPace(long longestWait = NoLimit, long shortestPause = 0)
        : _longestWait(longestWait), _shortestPause(shortestPause)
    {}

    // Something is waiting to be forwarded.
    void noteChange();
    // The same, and more may follow at once.
    void noteUpdate();
    // One tick. True when it is to forward.
    bool tick();

private:
    const long _longestWait;
    const long _shortestPause;
    std::atomic<long> _pausedUntil = 0;
    std::atomic<long> _neededSince = 0;
    std::atomic<bool> _need_update = false;
    std::atomic<bool> _can_update = false;
};
