// How a machine joins and leaves the heartbeat monitoring.
#pragma once

#include "cluster/Heartbeats.h"
#include "regmgr/AdapterStatusTree.h"

#include <unordered_set>

namespace regmgr {

// Any thread may call it, holding no machine's lock.
class AdapterIntake {
public:
    explicit AdapterIntake(AdapterStatusTree& tree) : _tree(tree) {}

    // Gives the own machine's record its interfaces, which receive the heartbeats.
    void harvestLocalAdapters();
    // Replaces the machine's monitored interfaces by those in `adapterList`, or without one by those that its record
    // holds. Answers the map for its startd; nothing when the list cannot be read.
    std::optional<QvAdapterHeartbeat> takeIn(RegMgrMachine& machine, const datum* adapterList);
    void stopMonitoring(RegMgrMachine& machine);
    void dumpRegionMachineNames() const;

private:
    void monitorAdapters(RegMgrMachine& machine);
    QvAdapterHeartbeat generateHeartbeatMap(const RegMgrMachine& sendMachine);
    void addRegionMachine(const string& name);
    void removeRegionMachine(const string& name);
    bool isRegionMachine(const string& name) const;

    AdapterStatusTree& _tree;
    mutable Semaphore _regionMachineNamesLock; // guards the rest
    Strings _regionMachineNames;               // in the order of their arrival
    std::unordered_set<string> _knownNames;
};

// The cluster's adapter heartbeat interval, in seconds.
int get_adapter_heartbeat_interval();

} // namespace regmgr
