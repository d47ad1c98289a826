// One scan for silent daemons.
#include "resmgr/MonitorMachines.h"

#include "resmgr/ResMgrDaemon.h"

namespace resmgr {

namespace {

// Looks at every machine under its read lock first, so that a healthy cluster is never held up.
class Scan {
public:
    // Reads one machine at a time and only notes candidates. Their locks are released again before
    // takeDownSilent acts, so a noted machine may have reported since.
    Scan(int interval, time_t now) : _interval(interval), _now(now)
    {
        for (ResMgrMachine* const machine : ResMgrMachine::current())
            inspect(*machine);
    }

    bool foundNothing() const { return _reportingDirectly.empty() && _regionManagers.empty() && _inRegions.empty(); }

    // True when a region has lost its active manager.
    bool takeDownSilent()
    {
        // Queues comes before region_config_lock and the machines' locks in the lock order, so it
        // is taken here, before takeDown and the loops ask for those.
        const QueuesLock queues("monitor_machines");
        for (ResMgrMachine* const machine : _reportingDirectly)
            takeDownDirect(*machine);
        // Region managers go first, with _inRegions telling takeDown which members are silent
        // themselves. The loop below may meet the same machines again, which does no harm:
        // startd_down returns at once when StartdUp is already cleared.
        const bool regionLost = theResMgr().regionManagers.takeDown(_regionManagers, _inRegions);
        for (ResMgrMachine* const machine : ResMgrMachine::current())
            if (_inRegions.contains(machine)) {
                const MachineWriteLock hold(*machine);
                takeDownStartd(*machine);
            }
        return regionLost;
    }

private:
    // The comparison is strict: with an interval of 300, a machine heard from 300 seconds ago
    // still passes, and one at 301 is stale.
    bool isStale(time_t lastHeard) const { return _now - lastHeard > _interval; }

    void inspect(ResMgrMachine& machine)
    {
        const MachineReadLock hold(machine);
        dprintfx(Debug::Progress, "DEBUG resd_machine %s current time - time_stamp %ld, update %d \n",
                 machine.name.c_str(), _now - machine.timeStamp, _interval);
        // With regions in use, only a schedd's connection counts here, and silent startds are
        // collected in _inRegions instead. Without regions, either daemon is enough.
        const bool reportsDirectly =
            machine.has(QvMachine::Connected) || (!_usingRegions && machine.has(QvMachine::StartdUp));
        if (reportsDirectly && isStale(machine.timeStamp))
            _reportingDirectly.push_back(&machine);

        const bool managesRegion = machine.has(QvMachine::RegionManagerUp);
        // A region manager is judged by its own time stamp, so its machine can land in _inRegions
        // although its other daemons have just reported.
        if (!_usingRegions || !isStale(managesRegion ? machine.regionManagerTimeStamp : machine.timeStamp))
            return;
        _inRegions.insert(&machine);
        if (managesRegion)
            _regionManagers.push_back(&machine);
    }

    void takeDownDirect(ResMgrMachine& machine) const
    {
        // The staleness test is repeated under the write lock, because an update may have come in
        // since inspect let go of its read lock.
        const MachineWriteLock hold(machine);
        // Taking the schedd down renews the time stamp that both daemons share.
        if (!isStale(machine.timeStamp))
            return;
        if (machine.has(QvMachine::Connected))
            machine.schedd_down();
        if (!_usingRegions)
            takeDownStartd(machine);
    }

    static void takeDownStartd(ResMgrMachine& machine)
    {
        // A sleeping machine is expected to be silent, so its startd keeps StartdUp and no down
        // event goes out.
        if (!isSleeping(machine.energy.powerState))
            machine.startd_down();
        else if (machine.has(QvMachine::StartdUp))
            dprintfx(Debug::Progress, "Energy: %s: leave %s status as STARTD_UP with power state %d.\n",
                     "void ResMgrDaemon::monitor_machines(int)", machine.name.c_str(), machine.energy.powerState);
    }

    const int _interval;
    const time_t _now;
    // Initialized before the constructor's body runs, so inspect can already use it, and it stays
    // the same for the whole scan.
    const bool _usingRegions = !QvCluster::this_cluster().regions().empty();
    std::vector<ResMgrMachine*> _reportingDirectly;
    std::vector<ResMgrMachine*> _regionManagers;
    MachineSet _inRegions;
};

} // namespace

void monitor_machines(int UpdateInterval, time_t now)
{
    dprintfx(Debug::Progress, "Entering Monitor Machines interval - %d secs \n", UpdateInterval);
    Scan scan(UpdateInterval, now);
    if (scan.foundNothing())
        return;
    // Queues has been released by now. Marking adapters takes one machine's write lock after
    // another.
    if (scan.takeDownSilent())
        markUnwatchedAdapters();
    theResMgr().forwarder.noteChange();
    theResMgr().forwarder.wakeup();
}

void MonitorMachines::IntervalAction()
{
    theResMgr().check_orphan();
    // Whole seconds only: an interval shorter than one Second divides to 0 and skips the scan.
    // Scanning with 0 would take down anything not heard from within the current second. The
    // orphan check runs either way.
    if (const long seconds = _timer.interval() / Second)
        monitor_machines(static_cast<int>(seconds), time(nullptr));
}

} // namespace resmgr
