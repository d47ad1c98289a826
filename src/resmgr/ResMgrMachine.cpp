// Walks over the machine table, and the events and records of a daemon's coming up or going down.
#include "resmgr/ResMgrMachine.h"

#include "cluster/Reports.h"
#include "fwork/RASModule.h"
#include "resmgr/ResMgrDaemon.h"

namespace resmgr {

namespace {

void recordDaemonDown(const char* eventID, const char* daemon, const string& machine, string message)
{
    RASModule::getDefRASModule().printMURVMsg({eventID, daemon, machine, std::move(message)});
}

} // namespace

ResMgrMachine::ResMgrMachine()
{
    dprintfx(Debug::Always, "ResMgrMachine constructor \n");
}

std::vector<ResMgrMachine*> ResMgrMachine::current()
{
    // The filtering takes no machine's lock. Callers lock each machine themselves before they read
    // or change its state.
    std::vector<ResMgrMachine*> machines = all();
    std::erase_if(machines, [](const ResMgrMachine* machine) { return !machine->isCurrent(); });
    return machines;
}

std::vector<ResMgrMachine*> ResMgrMachine::get_active_schedds()
{
    std::vector<ResMgrMachine*> schedds;
    for (ResMgrMachine* const machine : all()) {
        // Each answer holds only for the moment of this lock: a schedd in the list may have gone
        // down by the time the caller gets to it.
        const MachineReadLock hold(*machine);
        if (!machine->has(ScheddUp))
            continue;
        dprintfx(Debug::Progress, "%s, schedd daemon on machine %s is running\n",
                 "void get_active_schedds(Vector<ResMgrMachine*>&, int)", machine->name.c_str());
        schedds.push_back(machine);
    }
    return schedds;
}

void ResMgrMachine::resdInit() const
{
    dprintfx(Debug::Progress, "Machine adapter list size is %zu\n", adapters.size());
    for (const QvAdapter& adapter : adapters)
        dprintfx(Debug::Progress, "The adapter \"%s\" is in machine %s with type %s and isCurrent = %d\n",
                 adapter.name.c_str(), name.c_str(), adapter.networkType.c_str(), isCurrent());
}

void ResMgrMachine::markHeardFrom()
{
    // Takes the lock itself, unlike startd_down and schedd_down, which expect the caller to hold
    // it.
    const MachineWriteLock hold(*this);
    set(HeardFrom);
}

void ResMgrMachine::announceAdapters()
{
    dprintfx(Debug::Progress, "Send QVR_MACHINE_UPDATE_ADAPTER_EVENT for machine %s to all registered processes.\n",
             name.c_str());
    // The event is made from the machine itself and not just its name, so the caller keeps the
    // machine locked.
    theResMgr().schedulers.queueEvent(makeRef<MachineUpdateAdapterRmEvent>(*this));
}

void ResMgrMachine::announceStartdDown()
{
    dprintfx(Debug::Progress, "Send QVR_MACHINE_DOWN_EVENT for machine %s to all registered processes.\n",
             name.c_str());
    theResMgr().schedulers.queueEvent(makeRef<MachineDownRmEvent>(name));
}

// The caller holds the machine's write lock.
void ResMgrMachine::startd_down()
{
    // Makes repeated calls harmless: only the change from up to down sends an event and leaves a
    // record. A scan can reach the same machine through its region manager and again by itself.
    if (!has(StartdUp))
        return;
    set(StartdUp, false);
    set_startd_state(Down);
    dprintfx(Debug::Always, "Startd on machine %s is down\n", name.c_str());
    announceStartdDown();
    recordDaemonDown(RasEvent::StartdDown, "Corval_startd", name,
                     formatted("Corval_startd on machine %s is down.\n", name.c_str()));
}

void ResMgrMachine::startdSaidDown(const char* caller)
{
    // A startd that signs off because its node goes to sleep is not treated as lost: the flag
    // stays up, the state becomes Idle, and neither event nor record is made.
    if (!isSleeping(energy.powerState))
        return startd_down();
    if (!has(StartdUp))
        return;
    dprintfx(Debug::Progress, "Energy: %s: leave %s status as STARTD_UP with power state %d.\n", caller, name.c_str(),
             energy.powerState);
    set_startd_state("Idle");
}

void ResMgrMachine::startdShutdown()
{
    // An orderly end, so there is no RAS record as in startd_down. The event goes out without a
    // look at StartdUp, even if the startd was already marked down.
    const MachineWriteLock hold(*this);
    timeStamp = time(nullptr);
    set_startd_running(0);
    set(StartdUp, false);
    set_startd_state(Down);
    theResMgr().forwarder.noteChange();
    announceStartdDown();
}

bool ResMgrMachine::scheddInfo(const datum& update)
{
    dprintfx(Debug::Progress, "SCHEDD update for \"%s\"\n", name.c_str());
    {
        // The update is first taken in under this lock alone. A transition also needs Queues,
        // which must come before a machine's lock, so this one is released at the end of the block
        // and taken again below.
        const MachineWriteLock hold(*this);
        ReportStream stream(update, {QV_XactSchedd, QV_XactResd, ScheddInfoTransaction});
        // A fenced schedd's update is decoded into a temporary machine: the stream is still read
        // and checked, but nothing of it reaches this one.
        if (!(config.scheddFenced ? QvMachine().route(stream) : route(stream)))
            return failure("Cannot receive machine from schedd\n");
        // Counts as received, so the result is true, but neither the time stamp nor Connected
        // changes.
        if (config.scheddFenced) {
            dprintfx(Debug::Always, "SCHEDD update for \"%s\" discarded. Schedd has been fenced.\n", name.c_str());
            return true;
        }
        timeStamp = time(nullptr);
        set(Connected);
        // An update that brings no transition ends here and never waits for Queues, which a scan
        // may be holding.
        if (!scheddTransitionDue())
            return true;
    }
    const QueuesLock queues("ScheddInfoCommand::do_command");
    const MachineWriteLock hold(*this);
    // Asked again, because another thread may have made the transition while no lock was held. If
    // it is still due, a schedd marked up goes down, and one marked down is reset.
    if (scheddTransitionDue())
        has(ScheddUp) ? schedd_down() : schedd_reset();
    return true;
}

void ResMgrMachine::schedd_reset()
{
    if (!has(ScheddUp))
        dprintfx(Debug::Always, "Schedd on machine %s is up\n", name.c_str());
    // Only the message depends on this. The registrations are queued below in either case.
    if (has(SendAll))
        dprintfx(Debug::Always, "New Send All Command not queued for machine %s because one is already active.\n",
                 name.c_str());
    changes.update(QV_VarScheddState, scheddState, scheddRunning);
    set(ScheddUp);
    set(SendAll);
    timeStamp = time(nullptr);

    ResMgrDaemon& daemon = theResMgr();
    // The transaction replaces what the schedd knows, so it must carry the full list: the resource
    // manager itself first, then every registered scheduler. With two schedulers registered, three
    // entries are added.
    const auto registrations = makeRef<SchedulerRegistrationOutboundTransaction>(SCHEDULER_REGISTRATION_REPLACE);
    registrations->addSchedulerRegistration(daemon.getMySchedulerRegistration());
    for (const SchedulerRegistration* const registration : daemon.schedulers.getSchedulerRegistrations())
        registrations->addSchedulerRegistration(*registration);
    dprintfx(Debug::Progress, "Send QVR_JOB_MGR_UP_EVENT to all registered processes.\n");
    daemon.schedulers.queueEvent(makeRef<JobMgrUpRmEvent>(name));
    queueSchedd(registrations);
}

void ResMgrMachine::schedd_down()
{
    // The caller holds the machine's write lock. When ScheddUp is not set, nothing changes, and
    // Connected also stays as it is.
    if (!has(ScheddUp))
        return;
    dprintfx(Debug::Always, "Schedd on machine %s is down\n", name.c_str());
    set(ScheddUp, false);
    set(Connected, false);
    changes.update(QV_VarScheddState, scheddState, scheddDown);
    // The startd shares this time stamp, so the machine now looks freshly heard from for another
    // interval. Whoever wants to judge its silence must do so before this call.
    timeStamp = time(nullptr);
    dprintfx(Debug::Progress, "Send QVR_JOB_MGR_DOWN_EVENT to all registered processes.\n");
    theResMgr().schedulers.queueEvent(makeRef<JobMgrDownRmEvent>(name));
    recordDaemonDown(RasEvent::ScheddDown, "Corval_schedd", name,
                     formatted("Corval_schedd on machine %s is down.\n", name.c_str()));
}

} // namespace resmgr
