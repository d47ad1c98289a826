// The resource manager's start, reconfiguration and end.
#include "resmgr/ResMgrDaemon.h"

#include "db/ConfigDatabase.h"
#include "fwork/RASModule.h"
#include "resmgr/power/PowerTransactions.h"
#include "resmgr/queries/Queries.h"
#include "resmgr/requests/Requests.h"

namespace resmgr {

namespace {

constexpr int FewestDatabaseConnections = 2;
constexpr int MostDatabaseConnections = 5;
constexpr int Failed = 1;

void logBanner()
{
    dprintfx(Debug::Always, "**************************************************************\n");
    dprintfx(Debug::Always, "***       CORVAL_RESOURCE_MANAGER_DAEMON STARTING UP        ***\n");
    dprintfx(Debug::Always, "**************************************************************\n");
    dprintfx(Debug::Always, "\n");
}

} // namespace

ResMgrDaemon::ResMgrDaemon() : QvNetProcess(MultiThreaded, QV_XactResd, &Settings::resourceManager)
{
    // Machines allocated through this hook are ResMgrMachines. It is set in the constructor so
    // that it is in place before config prepares the machine table.
    Machine::_allocFcn = []() -> Machine* { return new ResMgrMachine(); };
    // Ties the job tables to power management: when jobs leave machines, the power manager hears
    // of it.
    jobs.onMachinesLeft = [this](const Strings& machines) { power.jobLeft(machines); };
}

void ResMgrDaemon::initialize(int argc, char** argv)
{
    QvNetProcess::initialize(argc, argv);
    addStartdRequests(commands);
    addScheddRequests(commands);
    addRegionManagerRequests(commands);
    addManagerRequests(commands);
    addSchedulerRequests(commands);
    addQueryCommands(commands);
    addPowerCommands(commands);
    addEnergyCommands(commands);
}

void ResMgrDaemon::config()
{
    // Written under the configuration lock, the outermost lock here but for the control lock. The
    // spool directory is read after init_params, and power starts only after init_params has
    // configured it.
    const ConfigWriteLock configuration;
    power.check_zanvil();
    init_params();
    keySets.loadJobKeySets(settings().spool);
    schedulers.loadSchedulerRegistrations(settings().spool);
    logBanner();
    energy.readCoefficients("virtual void ResMgrDaemon::config()");
    power.start();
}

void ResMgrDaemon::init_params()
{
    // Runs at the start and again on every reconfig, with the configuration lock held by both
    // callers, so each step must bear being repeated.
    QvNetProcess::init_params();
    init_resd();
    prepareMachines();
    power.configure();
    dprintfx(Debug::Progress, "Machine Update Interval = %d\n", settings().machineUpdateInterval);
    _monitor.setInterval(settings().machineUpdateInterval);
    forwarder.start();
    energy.configure();
    // Only a configuration kept in a database needs the pool. If it cannot be set up, the process
    // ends with status 1, as shutdown does not return.
    if (settings().fromDatabase() && !initDBConnectionPool(FewestDatabaseConnections, MostDatabaseConnections))
        shutdown(Failed);
    RASModule::getDefRASModule().configure("RM.RAS");
}

void ResMgrDaemon::init_resd()
{
    resdChange(localHostName());
    // markHeardFrom takes the machine's write lock itself, so none may be held here.
    ResMgrMachine::of(Machine::local()).markHeardFrom();
}

void ResMgrDaemon::prepareMachines()
{
    for (ResMgrMachine* const machine : ResMgrMachine::current()) {
        // A read lock is enough for resdInit, which only logs the adapters.
        const MachineReadLock hold(*machine);
        machine->resdInit();
        _topology.file(*machine, "config");
    }
}

void ResMgrDaemon::startThreads()
{
    // The listener is opened before anything is announced, since the resource manager's own
    // registration carries its port.
    if (!openStreamListener(streamListener, settings().ports.resourceManager))
        shutdown(Failed);
    QvMachine::local().queueStreamMaster(notice(RESDnotifyCmd, OutboundTransAction::RetryForEver));
    dprintfx(Debug::Progress, "Send QVR_RESOURCE_MGR_UP_EVENT to all registered processes.\n");
    schedulers.queueEvent(makeRef<ResourceManagerUpRmEvent>());
}

SchedulerRegistration ResMgrDaemon::getMySchedulerRegistration() const
{
    SchedulerRegistration mine;
    mine.schedulerHostname = localHostName();
    // Meaningful once startThreads has opened the listener.
    mine.schedulerPort = streamListener.port();
    return mine;
}

void ResMgrDaemon::handleSighup()
{
    dprintfx(Debug::Always, "Killed by SIGHUP\n");
    reconfig();
}

void ResMgrDaemon::reconfig()
{
    // Configuration lock, then Queues, then single machines, as the lock order demands. Holding
    // Queues keeps a monitoring scan from taking daemons down meanwhile.
    const ConfigWriteLock configuration;
    const QueuesLock queues("ResMgrDaemon::reconfig");
    dprintfx(Debug::Always, "Re reading config file\n");
    init_params();
    energy.readCoefficients("void ResMgrDaemon::reconfig()");
    // Unlike prepareMachines, this also covers machines that are no longer current.
    for (ResMgrMachine* const machine : ResMgrMachine::all()) {
        const MachineReadLock hold(*machine);
        _topology.file(*machine, "reconfig");
    }
    // Must follow init_params, because it judges machines by the settings just read.
    takeDownRemovedAndFenced();
    energy.forwardEnergyAwareInfo();
}

void ResMgrDaemon::takeDownRemovedAndFenced()
{
    for (ResMgrMachine* const machine : ResMgrMachine::all()) {
        const MachineWriteLock hold(*machine);
        // Clearing HeardFrom makes this a one-time step: the next reconfig passes the machine by
        // unless it has been heard from again.
        if (settings().removedMachinesGoDown && machine->has(QvMachine::HeardFrom) && !machine->isCurrent()) {
            machine->set(QvMachine::HeardFrom, false);
            machine->startd_down();
            if (machine->has(QvMachine::Connected))
                machine->schedd_down();
        }
        // Fencing applies whether or not the machine was removed. A schedd already taken down
        // above is not reported twice, since schedd_down returns when ScheddUp is cleared.
        if (machine->config.scheddFenced)
            machine->schedd_down();
    }
}

void ResMgrDaemon::shutdown(int status)
{
    // Capping ends and the down event is queued before the base class shuts down, because that
    // call does not come back.
    energy.capping.shutdown();
    dprintfx(Debug::Progress, "Send QVR_RESOURCE_MGR_DOWN_EVENT to all registered processes.\n");
    schedulers.queueEvent(makeRef<ResourceManagerDownRmEvent>());
    QvNetProcess::shutdown(status);
}

} // namespace resmgr
