// The heartbeat side of the region manager: heartbeats raise interfaces and machines, and silence lowers them.
#pragma once

#include "regmgr/AdapterIntake.h"
#include "regmgr/HeartbeatListener.h"
#include "regmgr/StartdMonitor.h"
#include "regmgr/StatusReporter.h"

namespace regmgr {

class HeartbeatMonitor {
public:
    HeartbeatMonitor(const RegionEnergy& energy, StartdMonitor& startds) : _energy(energy), _startds(startds) {}

    // Opens the port, and starts the threads and the timer. A later configuration changes neither port nor period.
    bool start();
    void stop() { _listener.stop(); }
    // Takes the machine's adapters in, and sends its startd the heartbeat map. Runs on the machine's local queue.
    void admit(RegMgrMachine& machine, const datum* adapterList);
    // Logs the adapters, the subnets and the machines. The caller holds no machine's lock.
    void dump() const;

    AdapterStatusTree adapterStatusPath;
    AdapterIntake intake{adapterStatusPath};

private:
    [[noreturn]] void adapterStatusUpdate();
    void applyHeartbeats(const std::vector<Heartbeat>& batch);
    void checkForSilence();
    void lowerAdapterOfMachine(const StatusChange& change);

    const RegionEnergy& _energy;
    StartdMonitor& _startds;
    HeartbeatListener _listener{adapterStatusPath};
    StatusReporter _reporter;
    IntervalTimer statusMgtTimer{[this] { checkForSilence(); }};
};

} // namespace regmgr
