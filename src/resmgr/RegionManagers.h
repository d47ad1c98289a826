// Which region managers are up, and which machines report through each.
#pragma once

#include "cluster/QvRegion.h"
#include "resmgr/ResMgrMachine.h"

#include <list>
#include <unordered_map>
#include <unordered_set>

namespace resmgr {

using MachineSet = std::unordered_set<const ResMgrMachine*>;

// Its operations take the locks that they need, and are called without a machine's.
class RegionManagers {
public:
    // The machine says that it now manages the region, with the heartbeat settings of `announced`.
    void notify(ResMgrMachine& manager, QvRegion& region, const QvRegion& announced);
    // A sign of life. True when the machine counts as its region's active manager, and as up.
    bool confirm(ResMgrMachine& manager);
    // These managers have fallen silent, and so have the machines of the set. True when a region is left without one.
    bool takeDown(const std::vector<ResMgrMachine*>& managers, const MachineSet& silent);

    // An update of the machine has come through that manager.
    void assign(ResMgrMachine& machine, ResMgrMachine& manager);

private:
    using Members = std::list<ResMgrMachine*>;
    struct Membership {
        ResMgrMachine* my_region_manager = nullptr;
        Members::iterator place;
    };

    void this_region_manager_down(const ResMgrMachine& manager, const MachineSet* only);
    Members membersOf(const ResMgrMachine& manager);

    Semaphore region_config_lock; // orders the changes of a region's active manager

    Semaphore _membersLock; // guards the rest, and is taken alone
    std::unordered_map<const ResMgrMachine*, Members> _members;
    std::unordered_map<const ResMgrMachine*, Membership> _memberships;
};

// Nobody watches the adapters of a region without a manager: marks them so, and tells the schedulers.
void markUnwatchedAdapters();

} // namespace resmgr
