// From the administration file to records, and from the records to the cluster's counts.
#include "cluster/QvCluster.h"

#include "sdo/Attribute.h"

#include <algorithm>

namespace {

// One daemon is enough, and a daemon that the configuration does not place on the machine is
// ignored. A machine whose startd is "Busy" but whose schedd is at scheddDraining is therefore
// unavailable.
bool isUnavailable(const QvMachine& machine)
{
    static constexpr const char* UnavailableStates[] = {QvMachine::Down, "Drain", "Flush", "Suspend"};
    return (machine.config.startdRunsHere && contains(UnavailableStates, machine.startd.state)) ||
           (machine.config.scheddRunsHere && machine.scheddState != scheddRunning);
}

} // namespace

QvCluster& QvCluster::this_cluster()
{
    // Never deleted, so the reference stays good even while static objects are destroyed at exit.
    static auto* const cluster = new QvCluster();
    return *cluster;
}

const AttributeTable& QvCluster::attributes() const
{
    static const AttributeTable table = AttributeTable::of<QvCluster>({
        ATTRIBUTE(QV_VarQvClusterResourceManager, &QvCluster::resourceManager),
        ATTRIBUTE(QVR_ClusterListedMachines, &QvCluster::listedMachines),
        ATTRIBUTE(QVR_ClusterCounts, &QvCluster::counts),
        ATTRIBUTE(QVR_ClusterMachineAbsentList, &QvCluster::absent),
        ATTRIBUTE(QVR_ClusterGetUnavailableMachineList, &QvCluster::unavailable),
    });
    return table;
}

std::shared_ptr<const MachineSettings> QvCluster::unlistedMachines() const
{
    // Held only while the pointer is copied. The caller's copy keeps its settings alive when
    // configure puts others in their place.
    const MutexLock hold(_defaultsLock);
    return _unlistedMachines;
}

void QvCluster::configure(const Administration& administration)
{
    // Raised before any record is touched. The machines and groups that are configured below are
    // marked current after it; those that are left out are not.
    ++QvConfig::global_config_count;
    _machineList.clear();
    _masterNames.clear();
    for (const auto& [name, machine] : administration.machines) {
        QvMachine::get(name)->configure(machine, true);
        _machineList.push_back(name);
        if (!machine.submitOnly)
            _masterNames.push_back(name);
    }
    {
        // A new object replaces the old one instead of being written over it, so a reader never
        // sees settings that are half changed. This precedes the loop below, so that a machine
        // that init sets up meanwhile gets the new defaults.
        const MutexLock hold(_defaultsLock);
        _unlistedMachines = std::make_shared<MachineSettings>(administration.defaults);
    }
    // A machine that has lost its stanza still counts as listed. It is passed over here, keeps its
    // last settings and is not marked current.
    for (QvMachine* const machine : QvMachine::all())
        if (!machine->isListed())
            machine->configure(administration.defaults, false);

    // The machines come first and may already have made these groups with nothing but a region.
    // Here the same records get their full settings, each under its own lock.
    for (const auto& [name, configured] : administration.groups) {
        QvMachineGroup& group = QvMachineGroup::of(configured.members);
        const WriteLock hold(group.lock(), name.c_str());
        group.config = configured.members;
        group.range = configured.range;
        group.explicitMachines = configured.withOwnStanza;
    }
    configureRegions(administration.regions);
}

void QvCluster::configureRegions(const std::vector<RegionSettings>& configured)
{
    // This drops only the list of current regions. The records live on in _everyRegion, so
    // pointers from getRegion stay good.
    _regions.clear();
    for (const auto& [name, managers] : configured) {
        // A new name leaves an empty reference here, which the next lines fill. A region that
        // returns is the same object as before and gets only its list of managers anew.
        Ref<QvRegion>& region = _everyRegion[name];
        if (!region) {
            region = makeRef<QvRegion>();
            region->name = name;
            region->setAdapterHeartbeat(settings().adapterHeartbeatInterval, settings().adapterHeartbeatRetries);
        }
        region->set_region_mgr_list(managers);
        _regions.push_back(region);
    }
}

QvRegion* QvCluster::getRegion(const string& name) const
{
    // Searches the current regions only: one that has been removed gives null, although its record
    // still exists.
    const auto found = std::ranges::find_if(_regions, [&](const Ref<QvRegion>& one) { return one->name == name; });
    return found == _regions.end() ? nullptr : found->get();
}

bool QvCluster::checkRegionManager(const string& region, const string& machine) const
{
    // An unknown region has no managers. The machine's name is made full before it is compared, so
    // a short name matches a list of full ones.
    const QvRegion* const found = getRegion(region);
    return found && contains(found->get_region_mgr_list(), formFullHostname(machine));
}

bool QvCluster::isAnyRegionsManager(const Machine& machine) const
{
    return std::ranges::any_of(_regions, [&](const Ref<QvRegion>& region) { return region->mayBeManagedBy(machine); });
}

// Adds to the members without clearing them first, so it must run once on a fresh object: a second
// run would turn 5 listed machines into 10.
void QvCluster::consolidate_machine_info()
{
    for (const QvMachine* const machine : QvMachine::all()) {
        const MachineReadLock hold(*machine);
        const bool heardFrom = machine->has(QvMachine::HeardFrom);
        // An unlisted machine counts only once it has been heard from, and a listed one even in
        // silence.
        if (!machine->isCurrent() || machine->config.submitOnly || !(heardFrom || machine->isListed()))
            continue;
        listedMachines += machine->isListed();
        counts.add(*machine);
        // A silent machine still has the initial state Down, so it is tested first; otherwise it
        // would pass for unavailable instead of absent.
        if (!heardFrom)
            absent.push_back(machine->name);
        else if (isUnavailable(*machine))
            unavailable.push_back({machine->name, machine->config.startdRunsHere, machine->config.scheddRunsHere,
                                   machine->startd.state, machine->startd.running, machine->scheddState});
    }
}
