// Nobody reports a daemon's death: the resource manager notices silence.
#pragma once

#include "thread/Timer.h"

#include <ctime>

namespace resmgr {

// Takes down the schedds, startds and region managers that have been silent for longer than the interval.
void monitor_machines(int UpdateInterval, time_t now);

// Does that once every machine update interval.
class MonitorMachines {
public:
    // 0 stops it.
    void setInterval(int seconds) { _timer.update_interval(seconds * Second); }

private:
    void IntervalAction();

    IntervalTimer _timer{[this] { IntervalAction(); }};
};

} // namespace resmgr
