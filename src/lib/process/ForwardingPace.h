// When a manager passes on what the startds have reported.
#pragma once

#include <atomic>

// Changes are forwarded at a tick that no update has preceded since the last tick, so that a burst travels together.
// Any thread may use it.
class ForwardingPace {
public:
    // Something is waiting to be forwarded.
    void noteChange();
    // The same, and more may follow at once.
    void noteUpdate();
    // One tick. True when it is to forward.
    bool tick();

private:
    std::atomic<bool> _need_update = false;
    std::atomic<bool> _can_update = false;
};
