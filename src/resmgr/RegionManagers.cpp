// A region manager's coming up, staying up and going down.
#include "resmgr/RegionManagers.h"

#include "cluster/QvCluster.h"
#include "fwork/RASModule.h"

namespace resmgr {

namespace {

constexpr const char* RegionConfigLock = "region_config_lock";
constexpr const char* MembersLock = "machine_list_of_this_region_lock";
constexpr const char* Monitoring = "void ResMgrDaemon::monitor_machines(int)";

// A name without a machine counts as down. This takes the machine's read lock, so the caller must
// not hold that machine's lock.
bool isUp(const string& manager)
{
    const ResMgrMachine* const machine = ResMgrMachine::find(manager);
    if (!machine)
        return false;
    const MachineReadLock hold(*machine);
    return machine->has(QvMachine::RegionManagerUp);
}

// Null when the machine's region is not known. Callers then skip the region's part of their work
// for that machine.
QvRegion* regionToMonitor(const QvMachine& machine)
{
    QvRegion* const region = QvCluster::this_cluster().getRegion(machine.getMyRegion());
    if (!region)
        dprintfx(Debug::Always, "%s: Cannot find region data for region '%s'. Ignored!\n", Monitoring,
                 machine.getMyRegion().c_str());
    return region;
}

// The caller holds region_config_lock for writing. The active manager is recorded first, so it is
// set even when the notification turns out to be spurious below.
void activate(ResMgrMachine& manager, QvRegion& region)
{
    const char* const regionName = region.name.c_str();
    const char* const active = manager.name.c_str();
    region.set_activeRegMgr(manager.name);
    // The first name in the region's list is the primary manager.
    const string primary = region.get_region_mgr_list().front();
    const bool primaryIsUp = isUp(primary);
    dprintfx(Debug::Progress,
             "REGION_MGR_NOTIFY: qvregion(%s:%p) active region mgr(%s), primary region mgr(%s), primary status is %s\n",
             regionName, static_cast<void*>(&region), active, primary.c_str(), primaryIsUp ? "UP" : "DOWN");
    // Only a primary that is already up ends here, with its flag and time stamp left alone. With
    // the list "a", "b", a repeated notice from "a" stops at this point, while one from "b" goes
    // on and renews its time stamp.
    if (manager.name == primary && primaryIsUp)
        return dprintfx(Debug::Progress,
                        "REGION_MGR_NOTIFY: region %s: Spurious notification received from %s while active region "
                        "manager %s is UP.\n",
                        regionName, active, active);
    {
        // Flag and time stamp change under one lock. A scan that saw the flag with the old time
        // stamp could take the manager for silent and mark it down again.
        const MachineWriteLock hold(manager);
        manager.set(QvMachine::RegionManagerUp);
        manager.regionManagerTimeStamp = time(nullptr);
    }
    dprintfx(Debug::Progress,
             "REGION_MGR_NOTIFY: region (%s:%p) adapter_heartbeat_interval is %d, adapter_heartbeat_retries is %d, "
             "active region manager %s is now UP.\n",
             regionName, static_cast<void*>(&region), region.get_adapterHeartbeatInterval(),
             region.get_adapterHeartbeatRetries(), active);
}

// A new manager knows nothing yet about any adapter.
void forgetHeartbeats(const QvRegion& region)
{
    // Takes the write lock of each current machine in the region in turn, so the caller may hold
    // no machine's lock. Interfaces that are not usable keep their status.
    for (ResMgrMachine* const machine : ResMgrMachine::current()) {
        if (machine->getMyRegion() != region.name)
            continue;
        const MachineWriteLock hold(*machine);
        forEachInterface(machine->adapters, [](QvAdapter& adapter) {
            if (adapter.interface().usable())
                adapter.setAdapterHeartbeatStatusValue(HB_UNKNOWN);
        });
    }
}

// False for a manager that has been marked down.
bool refreshTimeStamp(ResMgrMachine& manager)
{
    // A manager marked down gets no new time stamp and stays down: a sign of life does not bring
    // it up again, that takes a new notify.
    const MachineWriteLock hold(manager);
    if (!manager.has(QvMachine::RegionManagerUp))
        return failure("REGION_MGR_UPDATE: bad state! the machine %s was marked DOWN. Will send negative ack to "
                       "recover.\n",
                       manager.name.c_str());
    dprintfx(Debug::Progress, "REGION_MGR_UPDATE: update timestamp for region manager machine %s\n",
             manager.name.c_str());
    manager.regionManagerTimeStamp = time(nullptr);
    return true;
}

} // namespace

void RegionManagers::notify(ResMgrMachine& manager, QvRegion& region, const QvRegion& announced)
{
    {
        // The heartbeat settings and the active manager change under one hold of
        // region_config_lock, so others who take it see both or neither. It is released before
        // forgetHeartbeats walks over the machines.
        const WriteLock hold(region_config_lock, RegionConfigLock);
        const int interval = announced.get_adapterHeartbeatInterval();
        const int retries = announced.get_adapterHeartbeatRetries();
        dprintfx(Debug::Progress,
                 "REGION_MGR_NOTIFY: region %s : adapter_heartbeat_interval is %d, adapter_heartbeat_retries is %d.\n",
                 region.name.c_str(), interval, retries);
        region.setAdapterHeartbeat(interval, retries);
        activate(manager, region);
    }
    forgetHeartbeats(region);
}

bool RegionManagers::confirm(ResMgrMachine& manager)
{
    constexpr const char* Operation = "virtual void RegMgrInfoInboundTransaction::do_command()";
    const WriteLock hold(region_config_lock, RegionConfigLock);
    // Refreshed before the check for the active manager. A manager that is up but has been
    // replaced still renews its time stamp, and so does not look silent to the scan, although the
    // answer to it is false.
    const bool up = refreshTimeStamp(manager);
    const string& regionName = manager.getMyRegion();
    const QvRegion* const region = QvCluster::this_cluster().getRegion(regionName);
    // A region that cannot be found is treated like one without an active manager, so the mismatch
    // below reports it.
    const string active = region ? region->get_activeRegMgr() : QvRegion::NoManager;
    if (active != manager.name)
        return failure("%s: Received transaction from %s, but %s is the active region manager for region %s.\n",
                       Operation, manager.name.c_str(), active.c_str(), regionName.c_str());
    // Reached only when the names match. If the manager is also up, the second message is not
    // logged and the result is true.
    return up || failure("%s: Received transaction from %s for region %s, but the region manager is marked down on "
                         "that machine.\n",
                         Operation, manager.name.c_str(), regionName.c_str());
}

bool RegionManagers::takeDown(const std::vector<ResMgrMachine*>& managers, const MachineSet& silent)
{
    // Held for the whole walk, so that no notify or confirm can change a region's active manager
    // between the comparison and the reset below. It comes before the machines' locks in the lock
    // order.
    const WriteLock hold(region_config_lock, RegionConfigLock);
    bool lostActiveManager = false;
    for (ResMgrMachine* const manager : managers) {
        dprintfx(Debug::Progress, "%s: Setting region manager on %s to DOWN\n", Monitoring, manager->name.c_str());
        {
            // This lock must end with the block. this_region_manager_down locks every member in
            // turn, and the manager's own machine can be one of them.
            const MachineWriteLock machine(*manager);
            manager->set(QvMachine::RegionManagerUp, false);
        }
        QvRegion* const region = regionToMonitor(*manager);
        if (!region)
            continue;
        // When the active manager is lost, nobody passes on its members' reports, so all of them
        // go down, silent or not. The region is then left with NoManager until another notify.
        if (region->get_activeRegMgr() == manager->name) {
            this_region_manager_down(*manager, nullptr);
            region->set_activeRegMgr(QvRegion::NoManager);
            lostActiveManager = true;
        } else {
            dprintfx(Debug::Always,
                     "%s: Region Manager %s is being marked down, but it is no longer expected to serve as the manager "
                     "for region %s\n",
                     Monitoring, manager->name.c_str(), region->name.c_str());
            // The region already has another manager or none, so only members that are themselves
            // in the silent set go down. Of members A, B and C with only B silent, A and C stay
            // up.
            this_region_manager_down(*manager, &silent);
        }
    }
    return lostActiveManager;
}

// A null `only` means every member. The caller holds no machine's lock, as each member's write
// lock is taken here.
void RegionManagers::this_region_manager_down(const ResMgrMachine& manager, const MachineSet* only)
{
    const char* const name = manager.name.c_str();
    dprintfx(Debug::Always,
             only ? "Region manager %s is down, mark some already down startd daemons in this region manager as down.\n"
                  : "Region manager %s is down, mark all the machines reported by this region manager as down.\n",
             name);
    string message = formatted(
        only ? "Region manager %s is down, marking some already down startd daemons in this region manager as down.\n"
             : "Region manager %s is down, marking all the machines reported by this region manager as down.\n",
        name);
    RASModule::getDefRASModule().printMURVMsg(
        {RasEvent::ManagerDown, "Corval_region_mgr", manager.name, std::move(message)});
    // Walks over a copy of the list, so _membersLock is not held while machines are locked, and a
    // concurrent assign cannot invalidate the iteration.
    for (ResMgrMachine* const machine : membersOf(manager)) {
        const MachineWriteLock hold(*machine);
        if (!only || only->contains(machine))
            machine->startd_down();
    }
}

RegionManagers::Members RegionManagers::membersOf(const ResMgrMachine& manager)
{
    // A write lock although this looks like a read: operator[] adds an empty list for a manager
    // that has no members yet.
    const WriteLock hold(_membersLock, MembersLock);
    return _members[&manager];
}

void RegionManagers::assign(ResMgrMachine& machine, ResMgrMachine& manager)
{
    const char* const name = machine.name.c_str();
    const WriteLock hold(_membersLock, MembersLock);
    // Both names are references into the map's entry, so the assignments at the end are stored
    // there. A machine seen for the first time gets a new entry with a null manager.
    auto& [former, place] = _memberships[&machine];
    // The usual case of a further update through the same manager: nothing moves and nothing is
    // logged.
    if (former == &manager)
        return;
    if (former) {
        dprintfx(Debug::Always, "%s: Removing machine %s from region manager %s\n",
                 "void ResMgrMachine::remove_from_machine_list_of_this_region(ResMgrMachine*)", name,
                 former->name.c_str());
        // `place` is the machine's own position in its former manager's list, so removal needs no
        // search. This relies on std::list, whose iterators stay valid while other elements come
        // and go.
        _members[former].erase(place);
    }
    dprintfx(Debug::Always, "Machine %s is now under region manager %s.\n", name, manager.name.c_str());
    dprintfx(Debug::Always, "%s: Adding machine %s to region manager %s\n",
             "void ResMgrMachine::add_to_machine_list_of_this_region(ResMgrMachine*)", name, manager.name.c_str());
    // `place` and `former` must change together: `place` has to point into the list of `former`,
    // or the next erase would use an iterator of another list.
    Members& members = _members[&manager];
    place = members.insert(members.end(), &machine);
    former = &manager;
}

void markUnwatchedAdapters()
{
    for (ResMgrMachine* const machine : ResMgrMachine::current()) {
        const QvRegion* const region = regionToMonitor(*machine);
        // Machines of an unknown region, or of one that has an active manager, are left as they
        // are.
        if (!region || region->hasActiveRegMgr())
            continue;
        const MachineWriteLock hold(*machine);
        forEachInterface(machine->adapters, [&](QvAdapter& adapter) {
            // Interfaces without an address or already marked are passed over, so the change bit
            // is set only for a real change of status.
            if (adapter.interface().address.empty() || adapter.heartbeatStatus == HB_REGION_DOWN)
                return;
            adapter.setAdapterHeartbeatStatusValue(HB_REGION_DOWN);
            machine->changes.setChangeBit(QV_VarAdapterList);
        });
        // Called with the machine's lock still held, so that the event is made from the adapters
        // just marked.
        machine->announceAdapters();
    }
}

} // namespace resmgr
