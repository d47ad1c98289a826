// The group table, membership and instances.
#include "cluster/QvMachineGroup.h"

#include "sdo/Attribute.h"
#include "thread/BTreeManager.h"

#include <algorithm>

namespace {

constexpr const char* MembersLockName = "memberMachinesLock";
// Both attach_machine_group_instance and leaveInstance trace under this fixed text, not under
// their own names.
constexpr const char* InstanceSignature = "int ResMgrMachine::receive_machine_group_instance(QvStream&)";
constexpr DebugFlags InstanceLines = Debug::Progress | Debug::Machines;

BTreeManager<QvMachineGroup>& machinegroupNamePath()
{
    // Never deleted, and nothing here takes a group out of it. Its references are what keeps the
    // plain pointers to groups good.
    static auto* const table = new BTreeManager<QvMachineGroup>("QvMachineGroupSync");
    return *table;
}

} // namespace

// Reads many members of the machine, so the caller holds the machine's lock.
void DaemonCounts::add(const QvMachine& machine)
{
    ++machines;
    // A startd counts when it is configured here or known to be up, so one that runs without being
    // configured is not lost.
    if (machine.config.startdRunsHere || machine.has(QvMachine::StartdUp)) {
        const string& state = machine.startd.state;
        ++startdTotal;
        // Each comparison adds 0 or 1. Available is whatever is not Down, so available and down
        // add up to the total, while a state such as "Drain" counts as available and has no count
        // of its own.
        startdAvailable += state != QvMachine::Down;
        startdDown += state == QvMachine::Down;
        startdSuspend += state == "Suspend";
        startdIdle += state == "Idle";
        startdRunning += state == "Running";
        startdBusy += state == "Busy";
        // Taken from the power state and not from the startd's, so a machine can be on standby and
        // also count as down or idle.
        startdStandby += (machine.energy.powerState & (PowerAutoS3 | PowerManualS3)) != 0;
        runningTasks += machine.startd.running;
    }
    if (machine.config.scheddRunsHere || machine.has(QvMachine::ScheddUp)) {
        ++scheddTotal;
        // The same split as for the startds: a drained schedd is counted as available and as
        // drained, a flushed one only as available.
        scheddAvailable += machine.scheddState != scheddDown;
        scheddsDown += machine.scheddState == scheddDown;
        scheddsDrained += machine.scheddState == scheddDrained;
        scheddsDraining += machine.scheddState == scheddDraining;
        scheddsRunning += machine.scheddState == scheddRunning;
        using Steps = QvMachine::ScheddCounts;
        // A count that is added to ScheddCounts must be added here too, or its sum stays 0.
        for (int Steps::*count :
             {&Steps::total, &Steps::idle, &Steps::pending, &Steps::starting, &Steps::running, &Steps::unexpanded,
              &Steps::held, &Steps::removed, &Steps::removePending, &Steps::completed})
            steps.*count += *machine.schedd.*count;
    }
}

// The order is the format on the stream, so sender and receiver must agree on it.
bool DaemonCounts::route(QvStream& stream)
{
    return stream.routeAll(machines, startdTotal, startdAvailable, startdStandby, runningTasks, startdDown,
                           startdSuspend, startdIdle, startdRunning, startdBusy, scheddTotal, scheddAvailable,
                           scheddsDown, scheddsDrained, scheddsDraining, scheddsRunning, steps);
}

// Unlike of, this makes no group: an unknown name gives null.
QvMachineGroup* QvMachineGroup::find_machine_group(const string& name)
{
    return machinegroupNamePath().find(name).get();
}

QvMachineGroup& QvMachineGroup::of(const MachineSettings& machine)
{
    // Machines without a group share one for each region: those of region "east" are in "+east",
    // apart from a configured group "east".
    const string name = machine.group.empty() ? "+" + machine.region : machine.group;
    // Held from the search to the insertion, so that two threads cannot both make the same group.
    const WriteLock hold(machinegroupNamePath().lock(), machinegroupNamePath().name());
    Ref<QvMachineGroup> group = machinegroupNamePath().do_find(name);
    if (!group) {
        group = makeRef<QvMachineGroup>();
        group->name = name;
        // Only the region is taken from the machine. The other settings keep their defaults until
        // QvCluster::configure fills them for a group that the administration file describes.
        group->config.region = machine.region;
        machinegroupNamePath().do_enqueue(group, name);
    }
    // Done for a group that was found as well: being asked for is what keeps a group current after
    // a reconfiguration.
    group->markCurrent();
    return *group;
}

std::vector<QvMachineGroup*> QvMachineGroup::all()
{
    std::vector<QvMachineGroup*> groups;
    const ReadLock hold(machinegroupNamePath().lock(), machinegroupNamePath().name());
    for (const Ref<QvMachineGroup>& group : machinegroupNamePath().objects())
        groups.push_back(group.get());
    return groups;
}

const AttributeTable& QvMachineGroup::attributes() const
{
    using Group = QvMachineGroup;
    using Config = MachineSettings;
    static const AttributeTable table = AttributeTable::of<Group>({
        ATTRIBUTE(QVR_MachineGroupName, &Group::name),
        ATTRIBUTE(QVR_MachineGroupCounts, &Group::counts),
        ATTRIBUTE(QVR_MachineGroupRange, &Group::range),
        ATTRIBUTE(QVR_MachineGroupExplicitlyDefinedMachines, &Group::explicitMachines),
        ATTRIBUTE(QVR_MachineGroupFeatureList, &Group::config, &Config::features),
        ATTRIBUTE(QVR_MachineGroupConfiguredClassList, &Group::config, &Config::classes),
        ATTRIBUTE(QVR_MachineGroupMachineMode, &Group::config, &Config::mode),
        ATTRIBUTE(QVR_MachineGroupMaxStarters, &Group::config, &Config::maxStarters),
        ATTRIBUTE(QVR_MachineGroupPoolList, &Group::config, &Config::pools),
        ATTRIBUTE(QVR_MachineGroupReservationPermitted, &Group::config, &Config::reservationPermitted),
        ATTRIBUTE(QVR_MachineGroupPrestartedStarters, &Group::config, &Config::prestartedStarters),
        ATTRIBUTE(QVR_MachineGroupRegion, &Group::config, &Config::region),
        ATTRIBUTE(QVR_MachineGroupMaxDstgStarters, &Group::config, &Config::maxStagingStarters),
        ATTRIBUTE(QVR_MachineGroupMachineSpeed, &Group::config, &Config::speed),
        ATTRIBUTE(QVR_MachineGroupIsland, &Group::config, &Config::island),
    });
    return table;
}

std::vector<QvMachine*> QvMachineGroup::memberMachines() const
{
    // The result is a copy, so the caller can lock one machine after another without this lock. By
    // then a machine may already have moved to another group.
    const ReadLock hold(memberMachinesLock, MembersLockName);
    const auto machines = std::views::values(_members);
    return {machines.begin(), machines.end()};
}

void QvMachineGroup::addMember(QvMachine& machine)
{
    const WriteLock hold(memberMachinesLock, MembersLockName);
    _members.emplace(machine.name, &machine);
}

// Only the table of members changes. configure takes the machine off the instance and the list of
// changed members beforehand, under the machine's lock.
void QvMachineGroup::removeMember(QvMachine& machine)
{
    const WriteLock hold(memberMachinesLock, MembersLockName);
    _members.erase(machine.name);
}

void QvMachineGroup::setAllMachineChangeBits()
{
    // Setting the bits can bring the machine onto _changedMembers, which needs the members' lock
    // for writing; walking over a copy leaves that lock free.
    for (QvMachine* const machine : memberMachines()) {
        const MachineWriteLock hold(*machine);
        machine->setAllChangeBits();
    }
}

void QvMachineGroup::takeChangedMembers(const std::function<void(QvMachine&)>& visit)
{
    std::vector<QvMachine*> changed;
    {
        const WriteLock hold(memberMachinesLock, MembersLockName);
        // The list is taken whole and left empty, so machines that change during the visits gather
        // on it for the next time.
        changed.swap(_changedMembers);
    }
    // The list is in order of change; sorting makes the visits follow the names.
    std::ranges::sort(changed, [](const QvMachine* left, const QvMachine* right) { return left->name < right->name; });
    for (QvMachine* const machine : changed) {
        const MachineWriteLock hold(*machine);
        // One that has moved to another group meanwhile waits on that group's list.
        if (machine->group != this)
            continue;
        // Comes before the visit, so that a change made from then on puts the machine on the list
        // again. The visit runs under the machine's write lock.
        machine->changes.rearm();
        visit(*machine);
    }
}

// Does not look for the machine on the list: it relies on the change bits to announce it once and
// then stay quiet until they are rearmed.
void QvMachineGroup::joinChangedMembers(QvMachine& machine)
{
    const WriteLock hold(memberMachinesLock, MembersLockName);
    _changedMembers.push_back(&machine);
}

void QvMachineGroup::leaveChangedMembers(QvMachine& machine)
{
    const WriteLock hold(memberMachinesLock, MembersLockName);
    std::erase(_changedMembers, &machine);
}

void QvMachineGroup::consolidate_machine_info()
{
    // Counted apart and stored at the end, so that a reader under the group's lock sees complete
    // counts and a second run does not add to the first. The machines are locked one by one, so
    // the sums are not of a single moment.
    DaemonCounts fresh;
    for (const QvMachine* const machine : memberMachines()) {
        const MachineReadLock hold(*machine);
        if (machine->isCurrent())
            fresh.add(*machine);
    }
    const WriteLock hold(lock(), name.c_str());
    counts = fresh;
}

// Reads the machine's hardware and writes its groupInstance, so the caller holds the machine's
// lock for writing.
void QvMachineGroup::attach_machine_group_instance(QvMachine& machine)
{
    {
        // A report with unchanged hardware ends here, with nothing more than a read lock.
        const ReadLock hold(memberMachinesLock, MembersLockName);
        const auto current = _instances.find(machine.groupInstance);
        if (current != _instances.end() && current->second.hardware == machine.hardware)
            return;
    }
    // Takes the members' lock itself, so it has to come before the lock below. If the machine was
    // the last of its old instance, that instance is gone now.
    leaveInstance(machine);

    const WriteLock hold(memberMachinesLock, MembersLockName);
    // Searched only under the write lock, as other machines may have made or emptied instances
    // since the read lock was released.
    auto instance =
        std::ranges::find_if(_instances, [&](const auto& one) { return one.second.hardware == machine.hardware; });
    if (instance == _instances.end()) {
        // The number only rises, so the name of an erased instance is not given out again: after
        // two instances of group "batch" the next is "batch.3", even if "batch.1" is gone.
        instance = _instances.emplace(name + '.' + ++_instancesMade, QvMachineGroupInstance{machine.hardware}).first;
        dprintfx(InstanceLines, "%s: adding machine %s to new_mgi %s.\n", InstanceSignature, machine.name.c_str(),
                 instance->first.c_str());
    } else {
        dprintfx(InstanceLines, "%s: adding machine %s to similar_mgi %s.\n", InstanceSignature, machine.name.c_str(),
                 instance->first.c_str());
    }
    // Counts the machine for a new instance as well as for a similar one; leaveInstance takes it
    // off again.
    ++instance->second.members;
    machine.groupInstance = instance->first;
}

void QvMachineGroup::leaveInstance(QvMachine& machine)
{
    const WriteLock hold(memberMachinesLock, MembersLockName);
    // The name is cleared in the same step, so a second call finds nothing and the machine is not
    // taken off the count twice.
    const auto instance = _instances.find(std::exchange(machine.groupInstance, {}));
    if (instance == _instances.end())
        return;
    dprintfx(InstanceLines, "%s: removing machine %s from cur_mgi %s.\n", InstanceSignature, machine.name.c_str(),
             instance->first.c_str());
    // An instance goes with its last member. The trace comes first because it still needs the
    // name.
    if (--instance->second.members == 0)
        _instances.erase(instance);
}
