// Passing on what the startds report: their machines to the central manager, their versions to the schedds.
#pragma once

#include "process/ForwardingPace.h"
#include "resmgr/ResMgrMachine.h"

namespace resmgr {

// Any thread may use it.
class StartdForwarder {
public:
    void start() { _timer.update_interval(Second); }
    void noteChange() { _pace.noteChange(); }
    void noteUpdate() { _pace.noteUpdate(); }
    void wakeup() { _timer.wakeup(); }
    // The machine's startd has come up. May be called under its lock.
    void add_startd_node(ResMgrMachine& machine);

    // Applies a region manager's record, and passes it on at once.
    void relay(datum record, ResMgrMachine& regionManager);
    // The versions of all startds that are up.
    static void sendAllVersions(ResMgrMachine& schedd);

private:
    void IntervalAction();
    void forwardStartdUpdateInfo();
    // Those of the startds that have come up since the last time; the caller names itself in the log.
    void sendNewVersions(const char* caller);

    ForwardingPace _pace;
    Semaphore forward_version_startd_list_lock;
    std::vector<ResMgrMachine*> forward_version_startd_list;
    IntervalTimer _timer{[this] { IntervalAction(); }};
};

} // namespace resmgr
