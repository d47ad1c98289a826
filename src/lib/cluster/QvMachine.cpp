// A machine's configuration, setters and queues.
#include "cluster/QvMachine.h"

#include "cluster/QvCluster.h"

#include <algorithm>
#include <climits>

namespace {

// One for all machines. It guards the making of their queues and stays held while the work is put
// in.
Mutex queueCreation;

// A total that the startd gives outlasts a reconfiguration: its next update may be minutes away.
QvResource resourceOf(const NamedCount& configured, const QvResource* before)
{
    constexpr int FromStartd = QvResource::QVRES_FLAG_GET_RESOURCES_FROM_STARTD;
    // A fixed count replaces all that was known, also what is available: 8 gives 8 configured, 8
    // initial and 8 available, without flags.
    if (configured.count != NamedCount::AllThereIs)
        return {configured.name, configured.count, configured.count, configured.count, 0};
    // Only a total that was already the startd's is kept. A resource that had a fixed count until
    // now starts at 0, flagged as one whose total the startd has to supply.
    return before && before->flags & FromStartd ? *before : QvResource{configured.name, 0, 0, 0, FromStartd};
}

} // namespace

// Any value other than the first two gives "RSET_NONE", also one outside the enumeration.
const char* enum_to_string(RSetSupportType type)
{
    return type == RSET_MCM_AFFINITY ? "RSET_MCM_AFFINITY" : type == RSET_CONS_CPUS ? "RSET_CONS_CPUS" : "RSET_NONE";
}

int QvMachine::ScheddCounts::dispatched() const
{
    // A negative count is taken as 0, so that it cannot hide others: 2 starting, -1 to be removed,
    // 3 pending and 4 running make 9. The sum is a long and is capped before it becomes an int
    // again.
    long sum = 0;
    for (const int count : {starting, removePending, pending, running})
        sum += std::max(count, 0);
    return static_cast<int>(std::min<long>(sum, INT_MAX));
}

// The startd's mark wins when both flags are set. QVRES_FLAG_GET_RESOURCES_FROM_STARTD alone gives
// no mark.
std::string_view QvResource::mark() const
{
    return flags & QVRES_FLAG_RESOURCES_FROM_STARTD ? FromStartdMark
           : flags & QVRES_FLAG_GENERATED           ? GeneratedMark
                                                    : "";
}

string QvResource::display() const
{
    // Memory is held in megabytes and is scaled to bytes for the formatter, in floating point.
    // Other totals are shown as they are: 8 Cpus reported by the startd give "Cpus+(8)".
    constexpr double Megabyte = 1024 * 1024;
    return name + mark() + '(' +
           (name.ends_with("Memory") ? AbbreviatedByteFormat(initial * Megabyte) : string(initial)) + ')';
}

// Must run before the table makes its first machine, since find, get and all cast its records to
// QvMachine without a check.
void QvMachine::useForTable()
{
    _allocFcn = []() -> Machine* { return new QvMachine(); };
}

// Sets nothing but the full name. The record is not configured here, so it belongs to no group.
Ref<QvMachine> QvMachine::allocate(const string& name)
{
    const Ref<QvMachine> machine = makeRef<QvMachine>();
    machine->name = formFullHostname(name);
    return machine;
}

void QvMachine::init()
{
    // Before the first configuration there are no defaults, and the machine stays without a group
    // until configure reaches it.
    if (const std::shared_ptr<const MachineSettings> defaults = QvCluster::this_cluster().unlistedMachines())
        configure(*defaults, false);
}

void QvMachine::configure(const MachineSettings& from, bool listed)
{
    // Looked up before the machine is locked, so that the lock of the group table is not taken
    // inside the machine's.
    QvMachineGroup& newGroup = QvMachineGroup::of(from);
    QvMachineGroup* oldGroup = nullptr;
    {
        const MachineWriteLock hold(*this);
        config = from;
        // Built apart, because getResource still searches the old list for totals that must be
        // kept.
        std::vector<QvResource> configured;
        for (const NamedCount& resource : from.resources)
            configured.push_back(resourceOf(resource, getResource(resource.name)));
        resources = std::move(configured);
        // The new group is in place before remind, because changed puts the machine on the list of
        // whatever group it finds here.
        oldGroup = std::exchange(group, &newGroup);
        if (oldGroup != group) {
            if (oldGroup) {
                oldGroup->leaveInstance(*this);
                oldGroup->leaveChangedMembers(*this);
            }
            // The machine no longer waits on the old group's list. The change bits must forget
            // that wait, or remind could not bring the machine onto the new one.
            changes.rearm();
            changes.remind();
        }
    }
    // Between these two steps the machine is in neither group's table, so a walk over the members
    // can miss it. With an unchanged group, addMember finds the name present and does nothing.
    if (oldGroup && oldGroup != &newGroup)
        oldGroup->removeMember(*this);
    newGroup.addMember(*this);
    if (listed)
        _listed = true;
    // With machineAuthenticate on, a machine without a stanza is not marked current, and the
    // consolidations then leave it out.
    if (listed || !settings().machineAuthenticate)
        markCurrent();
}

// The pointer leads into the vector, so it is good only until configure replaces the list. Null
// when there is no such resource.
QvResource* QvMachine::getResource(std::string_view resource)
{
    const auto found = std::ranges::find_if(resources, [&](const QvResource& one) { return one.name == resource; });
    return found == resources.end() ? nullptr : &*found;
}

// Leaves the group instance as it is. attach_machine_group_instance has to run afterwards to move
// the machine to the instance of its new hardware.
void QvMachine::set_hardware(const MachineHardware& reported)
{
    changes.update(QV_VarArchitecture, hardware.architecture, reported.architecture);
    changes.update(QV_VarOpSys, hardware.opsys, reported.opsys);
    changes.update(QV_VarCpus, hardware.cpus, reported.cpus);
    changes.update(QV_VarRealMemory, hardware.realMemory, reported.realMemory);
    changes.update(QV_VarTotalRealMemory, hardware.totalRealMemory, reported.totalRealMemory);
    changes.update(QV_VarLargePageSize, hardware.largePageSize, reported.largePageSize);
    changes.update(QV_VarLargePageCount, hardware.largePageCount, reported.largePageCount);
}

void QvMachine::set_power_state(PowerStates state)
{
    // A repeated report must not overwrite the previous state: after PowerWorking and then
    // PowerAutoS3 twice, the previous state is still PowerWorking.
    if (state == energy.powerState)
        return;
    energy.previousPowerState = std::exchange(energy.powerState, state);
    changes.setChangeBit(QV_VarPowerState);
}

void QvMachine::setAllChangeBits()
{
    // Read before all bits are set, since afterwards nothing would tell whether this one had been
    // set already.
    const bool powerStateChanged = changes.isChanged(QV_VarPowerState);
    changes.setAllChangeBits();
    if (!powerStateChanged)
        changes.resetChangeBit(QV_VarPowerState);
}

// One that is in no group yet joins the list of its first one.
void QvMachine::changed()
{
    // This takes the group's memberMachinesLock, also while the machine's lock is held. Hence the
    // order is machine first, then members, and nobody may lock a machine while holding the
    // members' lock.
    if (group)
        group->joinChangedMembers(*this);
}

// Marks no change bit, so a new status alone does not put the machine on its group's list of
// changed members.
void QvMachine::setMachineHeartbeatStatusValue(HeartbeatStatus_t status)
{
    if (debugOn(Debug::Progress))
        dprintfx(Debug::Heartbeat | Debug::Progress, "%s: %s heartbeat state is set to  %d\n",
                 "virtual void QvMachine::setMachineHeartbeatStatusValue(HeartbeatStatus_t)", name.c_str(), status);
    _heartbeatStatus = status;
}

HeartbeatStatus_t QvMachine::machineHeartbeatStatusValue() const
{
    if (debugOn(Debug::Progress))
        dprintfx(Debug::Heartbeat, "HB: %s: %s heartbeat state is %d\n",
                 "virtual HeartbeatStatus_t QvMachine::machineHeartbeatStatusValue() const", name.c_str(),
                 _heartbeatStatus);
    return _heartbeatStatus;
}

// The lock outlasts this call, so each call needs its contextUnLock.
void QvMachine::contextReadLock(QvStream*)
{
    acquireTraced(lock(), ReadLockType, {name.c_str(), LockName::Machine}, std::source_location::current());
}

void QvMachine::contextUnLock(QvStream*)
{
    releaseTraced(lock(), {name.c_str(), LockName::Machine}, std::source_location::current());
}

void QvMachine::enqueue(Ref<MachineQueue> Queues::*queue, Destination (*destination)(string),
                        Ref<OutboundTransAction> transaction)
{
    // Covers the test, the making and the enqueueing, so that two threads with the first
    // transactions for a daemon end up with one queue.
    const MutexLock hold(queueCreation);
    Ref<MachineQueue>& made = _queues.edit().*queue;
    // The destination is worked out from the machine's name only here, once for each queue.
    if (!made)
        made = makeRef<MachineQueue>(destination(name));
    made->enqueue(std::move(transaction));
}

void QvMachine::queueStreamMaster(Ref<OutboundTransAction> transaction)
{
    enqueue(&Queues::master, Destination::master, std::move(transaction));
}

void QvMachine::queueStartd(Ref<OutboundTransAction> transaction)
{
    enqueue(&Queues::startd, Destination::startd, std::move(transaction));
}

void QvMachine::queueSchedd(Ref<OutboundTransAction> transaction)
{
    enqueue(&Queues::schedd, Destination::schedd, std::move(transaction));
}

void QvMachine::queueRegMgr(Ref<OutboundTransAction> transaction)
{
    enqueue(&Queues::regionManager, Destination::regionManager, std::move(transaction));
}

// Unlike the other queues, this one has no destination: it takes work instead of transactions.
void QvMachine::queueLocal(Work work, bool withControl)
{
    const MutexLock hold(queueCreation);
    Ref<LocalQueue>& local = _queues.edit().local;
    if (!local)
        local = makeRef<LocalQueue>();
    local->enqueue(std::move(work), withControl);
}
