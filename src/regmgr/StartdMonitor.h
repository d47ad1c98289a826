// Taking the startds' updates, noticing their silence, and passing both on to the resource manager.
#pragma once

#include "process/ForwardingPace.h"
#include "regmgr/RegMgrMachine.h"
#include "regmgr/VerifyRequests.h"

namespace regmgr {

// Any thread may call it, with the configuration lock held and no machine's.
class StartdMonitor {
public:
    // Arms the timers; a startd that is silent for longer than the interval is down.
    void start(long machineUpdateMilliseconds);

    // Both run on the machine's local queue. An update answers whether it brought a new adapter list.
    bool startdInfo(RegMgrMachine& machine, const datum& record);
    void startdShutdown(RegMgrMachine& machine);
    // A startd has been marked down.
    void forwardSoon();
    void addStartdToVerify(const string& startd) { _verifyRequests.add(startd); }

private:
    void monitor_machines(int updateInterval);
    void forwardingTick();
    void forwardStartdUpdateInfo();
    void forwardStartdVerifyRequests();

    // A large region is never quiet, and the resource manager takes down the machines of which it hears nothing.
    ForwardingPace _pace{3 * Second};
    VerifyRequests _verifyRequests;
    IntervalTimer monitor_thread{[this] { monitor_machines(static_cast<int>(monitor_thread.interval() / Second)); }};
    IntervalTimer forward_startd_update_thread{[this] { forwardingTick(); }};
};

} // namespace regmgr
