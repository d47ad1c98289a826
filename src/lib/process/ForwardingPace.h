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
    explicit ForwardingPace(long longestWait = NoLimit) : _longestWait(longestWait) {}

    // Something is waiting to be forwarded.
    void noteChange();
    // The same, and more may follow at once.
    void noteUpdate();
    // One tick. True when it is to forward.
    bool tick();

private:
    const long _longestWait;
    std::atomic<long> _neededSince = 0;
    std::atomic<bool> _need_update = false;
    std::atomic<bool> _can_update = false;
};
