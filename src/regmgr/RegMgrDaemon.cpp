// The region manager's start-up, configuration, signals and end.
#include "regmgr/RegMgrDaemon.h"

#include "fwork/RASModule.h"
#include "regmgr/InboundTransactions.h"
#include "regmgr/OutboundTransactions.h"
#include "util/SharedFolder.h"

#include <cerrno>

namespace regmgr {
namespace {

// Starts, configures and ends the region manager, and keeps it known to the resource manager.
// Configuration runs under the configuration write lock, both at start-up and again on SIGHUP, so
// init_params must bear repetition. Starting the threads opens the listeners and the heartbeat
// side before the daemon announces itself to the master and the resource manager. From then on the
// update timer sends a sign of life at each interval, unless the previous one is still waiting.
constexpr const char* RegionalManagerUnixStreamFileName = ".regmgr_sun";
constexpr mode_t UnixSocketMode = 0600;
constexpr int DefaultMachineUpdateInterval = 300;
constexpr int DefaultRegionUpdateInterval = 60;

// Settings of zero or less fall back to the default: 0 with a fallback of 300 gives 300 * Second,
// while 45 stays 45 * Second. The log shows the value in effect, not the one configured.
long effectiveInterval(const char* title, int seconds, int fallback)
{
    if (seconds < 1)
        seconds = fallback;
    dprintfx(Debug::Progress, "%s Update Interval = %d\n", title, seconds);
    return seconds * Second;
}

} // namespace

RegMgrDaemon::RegMgrDaemon() : QvNetProcess(MultiThreaded, QV_XactRegMgr, &Settings::regionManager)
{
    // The body runs after the members are constructed, so the constructors of energy, startds and
    // heartbeats must not call theRegMgr().
    theRegMgr = this;
    Machine::_allocFcn = RegMgrMachine::allocRegMgrMachine;
}

void RegMgrDaemon::initialize(int argc, char** argv)
{
    QvNetProcess::initialize(argc, argv);
    addInboundTransactions(commands);
}

void RegMgrDaemon::config()
{
    const ConfigWriteLock configuration;
    init_params();
    dprintfx(Debug::Always, "**************************************************************\n");
    dprintfx(Debug::Always, "***       CORVAL_REGION_MANAGER_DAEMON STARTING UP        ***\n");
    dprintfx(Debug::Always, "**************************************************************\n");
    dprintfx(Debug::Always, "\n");
}

void RegMgrDaemon::init_params()
{
    // Comes first because the steps below read settings().
    QvNetProcess::init_params();
    heartbeats.intake.harvestLocalAdapters();
    startds.start(effectiveInterval("Machine", settings().machineUpdateInterval, DefaultMachineUpdateInterval));
    update_timer.update_interval(
        effectiveInterval("Region Manager", settings().regionManagerUpdateInterval, DefaultRegionUpdateInterval));
    RASModule::getDefRASModule().configure("RegionMgr.RAS");
}

// The order matters: handleOpenReturn does not come back after a failure, so each step runs only
// if those before it succeeded, and announce() only when everything is open.
void RegMgrDaemon::startThreads()
{
    handleOpenReturn(openStreamListener(streamListener, settings().ports.regionManager));
    warnIfUnguarded("COMM", commDirectory());
    handleOpenReturn(openUnixListener());
    handleOpenReturn(heartbeats.start());
    announce();
    printConfig();
}

// A daemon that cannot listen ends before it has claimed the region.
void RegMgrDaemon::handleOpenReturn(bool opened)
{
    if (!opened)
        shutdown(1);
}

bool RegMgrDaemon::openUnixListener()
{
    const string path = commDirectory() + '/' + RegionalManagerUnixStreamFileName;
    return _unixListener.openUnix(path, UnixSocketMode) ||
           failure("%s: Cannot listen on %s: %s\n", myName(), path.c_str(), errorText(errno));
}

// Tells the master, with unlimited retries, then queues the registration ahead of the sign of
// life, so that the resource manager is told of this daemon before it gets a sign of life from it.
void RegMgrDaemon::announce()
{
    QvMachine::local().queueStreamMaster(notice(RegMgrNotifyCmd, OutboundTransAction::RetryForEver));
    queueResourceManager(makeRef<RegMgrnotifyRESDOutboundTransaction>());
    queueResourceManager(makeRef<RegMgrInfoOutboundTransAction>());
}

void RegMgrDaemon::registerAgain()
{
    queueResourceManager(makeRef<RegMgrnotifyRESDOutboundTransaction>());
    heartbeats.adapterStatusPath.resetAllAdaptersHeartbeatStatus();
}

void RegMgrDaemon::updateRegionInfo()
{
    check_orphan();
    // While the queue still holds the last one, a second would say nothing new.
    if (_lastRegionInfo && _lastRegionInfo->display_ref() > 1)
        return;
    dprintfx(Debug::Progress, "Enter %s\n", __PRETTY_FUNCTION__);
    dprintfx(Debug::Daemon, "%s: Sending region manager info to resource manager daemon.\n", __PRETTY_FUNCTION__);
    // This member holds one reference and the queue another while the request is pending. A count
    // of 2 on the next tick therefore means it is still waiting, and a count of 1 lets a new one
    // go out. Requests queued by announce() are not tracked here.
    queueResourceManager(_lastRegionInfo = makeRef<RegMgrInfoOutboundTransAction>());
    dprintfx(Debug::Progress, "Leave %s\n", __PRETTY_FUNCTION__);
}

void RegMgrDaemon::printConfig() const
{
    constexpr DebugFlags Flags = Debug::Daemon | Debug::Progress;
    const DaemonSettings& own = ownSettings();
    dprintfx(Flags, "Dump the regional manager configuration:\n");
    dprintfx(Flags, "\tlog file name: %s\n", form_logfilename().c_str());
    dprintfx(Flags, "\tdebug flags: %s\n", own.debug.c_str());
    dprintfx(Flags, "\tmax log size: %ld\n", own.maxLog.bytes);
    dprintfx(Flags, "\tmax log buffer size: %ld\n", own.logBuffer.bytes);
    dprintfx(Flags, "\ttruncate the log file on open: %s\n", own.truncateLog ? "yes" : "no");
    dprintfx(Flags, "\tadapter_heartbeat_interval: %d\n", settings().adapterHeartbeatInterval);
    dprintfx(Flags, "\tadapter_heartbeat_port: %d\n", settings().ports.adapterHeartbeat);
    dprintfx(Flags, "\tadapter_heartbeat_retries: %d\n", settings().adapterHeartbeatRetries);
}

void RegMgrDaemon::handleSighup()
{
    dprintfx(Debug::Always, "Signalled by SIGHUP\n");
    {
        // Loading, announcing and dumping share one hold of the lock, so no thread that takes the
        // configuration lock sees the settings half changed.
        const ConfigWriteLock configuration;
        init_params();
        announce();
        heartbeats.dump();
    }
    printConfig();
}

void RegMgrDaemon::handleSigusr2()
{
    constexpr const char* Banner = "~*~*~*~*~*~*~*~*~*~ SIGUSR2 ~*~*~*~*~*~*~*~*~*~*\n";
    dprintfx(Debug::Always, "%s", Banner);
    printConfig();
    heartbeats.dump();
    QvNetProcess::handleSigusr2();
    dprintfx(Debug::Always, "%s", Banner);
}

// Closes this daemon's own inputs before the base ends the process, which does not return. It can
// be reached from startThreads before the socket or the heartbeat side was opened, so both calls
// must work in that state too.
void RegMgrDaemon::shutdown(int status)
{
    _unixListener.close();
    heartbeats.stop();
    QvNetProcess::shutdown(status);
}

} // namespace regmgr
