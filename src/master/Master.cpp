// The master's life: start, signals, reconfiguration, shutdown and recycling.
#include "master/Master.h"

#include "master/AdminMail.h"
#include "master/Commands.h"
#include "master/TakeOver.h"
#include "master/Traced.h"
#include "thread/Signals.h"
#include "util/Files.h"
#include "util/Printer.h"
#include "util/SharedFolder.h"
#include "util/UserId.h"

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace master {

namespace {

void startThreadOrExit(Work work, const char* name)
{
    if (const int result = Thread::start(std::move(work), Thread::WithConfig, name)) {
        dprintfx(Debug::Always, "Cannot start new %s thread. rc = %d\n", name, result);
        NetProcess::exitNow(1);
    }
}

// 0, or why not.
int accessForAll(const string& directory)
{
    struct stat status {};
    if (stat(directory.c_str(), &status) != 0)
        return errno;
    return (status.st_mode & S_IRWXO) == S_IRWXO ? 0 : EACCES;
}

// The starter refuses a step while other users could move away what it makes in COMM, or in EXECUTE and the folders
// above it, and put their own in its place: the administrators learn that at the start, not from each refusal.
void reportRejectedSteps(const string& host)
{
    if (!QvMachine::local().config.startdRunsHere)
        return;
    // Besides root and the administrator, any user may own a step; what a step makes is its owner's.
    const Claimant claimant{RootUid, 0, settings().masterFile.uid, {}};
    const struct {
        const char* keyword;
        const string& folder;
        bool above;
    } folders[] = {{"COMM", settings().comm, false}, {"EXECUTE", settings().execute, true}};
    string text;
    for (const auto& [keyword, folder, above] : folders) {
        const std::optional<Replaceable> found = replaceableOnPath(folder, claimant.owner, claimant);
        if (!found || found->error || (!above && found->folder != folder))
            continue;
        const bool itself = found->folder == folder;
        const string lines[] = {
            formatted("%s = %s: the folder %s (%s, owner %s) lets other users put their own in place of what job "
                      "steps make there: %s.\n",
                      keyword, folder.c_str(), found->folder.c_str(), rightsOf(found->folder, found->status).c_str(),
                      userName(found->status.st_uid).c_str(), found->replacer.c_str()),
            formatted("The starter rejects the job steps on %s while it does. %s\n", host.c_str(),
                      itself ? guardingAdvice(found->status, claimant)
                             : "Only root and the administrator may be able to change the folders above it."),
        };
        for (const string& line : lines) {
            dprintfx(Debug::Always, "%s", line.c_str());
            text += line;
        }
    }
    if (text.empty())
        return;
    dprintfx(Debug::Always, "Reporting folders that other users may change to administrators.\n");
    mail_to_admin(ProblemSubject, text);
}

} // namespace

Master::Master(pid_t waitingParent)
    : QvNetProcess(MultiThreaded, QV_XactMaster, &Settings::master),
      _waitingParent(waitingParent),
      _roles{FailoverRole(ManagerRole::Central), FailoverRole(ManagerRole::Resource), FailoverRole(ManagerRole::Region)}
{
    theMaster = this;
}

void Master::initialize(int argc, char** argv)
{
    const Traced traced("Master::initialize");
    const bool privileged = takeOverFromCaller(argc > 0 ? argv[0] : MasterName);
    options = Options::parse(argc, argv, privileged);
    logToTerminal = options.TermLog;
    coredumpDirectory = options.coredumpDirectory;

    addHeartbeatDatagrams(_datagramCommands);
    addFailoverCommands(commands);
    addControlCommands(commands);
    addScheddCommands(commands);
    addCheckpointCommands(commands);
    addMigrationCommands(commands);
    addConfigCommands(commands);
}

// The write lock holds the shutdown of a refusal back until every other refusal is logged too.
void Master::config()
{
    const Traced traced("Master::config");
    const ConfigWriteLock configuration;
    init_params();
}

void Master::set_sigs()
{
    Signals::handle(SIGHUP, [this] { handleSighup(); });
    Signals::handle(SIGUSR2, [this] { handleSigusr2(); });
    Signals::handle(SIGINT, [this] {
        dprintfx(Debug::Always, "Received SIGINT. Killing and restarting all daemons...\n");
        startThreadOrExit([this] { sigintShutdownRestart(); }, "shutdown-restart");
    });
    for (const auto& [signal, name] : {std::pair(SIGQUIT, "SIGQUIT"), std::pair(SIGTERM, "SIGTERM")})
        Signals::handle(signal, [this, name] {
            dprintfx(Debug::Always, "Received %s, shutting down master...\n", name);
            sigShutdown();
        });
}

void Master::startThreads()
{
    if (shuttingDown())
        return;
    const Ports& ports = settings().ports;
    const bool servesDatabase = settings().fromDatabase();
    const bool listens = _heldStreamPort ? streamListener.openTcp(std::move(_heldStreamPort))
                                         : openStreamListener(streamListener, ports.master);
    if (!listens || (servesDatabase && !openStreamListener(configStreamListenInfo, ports.masterConfig)))
        return sigShutdown(Refused);
    if (!_datagramListener.openUdp(ports.masterDatagram, dropForgedHeartbeat))
        return refuse("%s: Cannot listen on port %d: %s\n", myName(), ports.masterDatagram, errorText(errno));
    if (servesDatabase)
        configService.startGetConfigFromDBThread();

    moveDaemons();
    if (role(ManagerRole::Resource).isActive())
        schedds.askNow();
}

void Master::moveDaemons()
{
    if (daemons.startStopReconfig(runnableDaemons()))
        return;
    dprintfx(Debug::Always, "Corvalle will be terminated.\n");
    sigShutdown();
}

const string& Master::commDirectory()
{
    if (!comm_directory.empty())
        return comm_directory;
    const int error = accessForAll(settings().comm);
    if (!error) {
        reportRejectedSteps(localHostName());
        return QvNetProcess::commDirectory();
    }

    const char* const host = localHostName().c_str();
    const string lines[] = {
        formatted("Access is not permitted for all users to the communication directory %s specified by the COMM "
                  "configuration keyword. errno=%d [%s]\n",
                  settings().comm.c_str(), error, errorText(error)),
        formatted("Corvalle daemons cannot run on %s with this communication directory access problem.\n", host),
        formatted("The \"COMM\" keyword in the configuration file must be changed on %s\n", host),
    };
    string text;
    for (const string& line : lines) {
        dprintfx(Debug::Error, "%s", line.c_str());
        text += line;
    }
    dprintfx(Debug::Always, "Reporting communication directory access problem to administrators.\n");
    mail_to_admin(ProblemSubject, text);
    exit(1);
}

void Master::handleSighup()
{
    dprintfx(Debug::Always, "Received SIGHUP. Rereading configuration files...\n");
    reconfigCmd();
}

void Master::handleSigusr2()
{
    QvNetProcess::handleSigusr2();
    daemons.sendSigToDaemons(SIGUSR2);
}

void Master::reconfigCmd()
{
    const ConfigWriteLock configuration;
    ++reconfig_count;
    for (FailoverRole& held : _roles)
        held.retireAlternate();
    showMessageSaveDir = true;
    init_params();
    moveDaemons();
    role(ManagerRole::Resource).isActive() ? schedds.startAsking() : schedds.stopAsking();
}

void Master::stopChildren()
{
    _tcpReuse.modifyTCPreuse();
    daemons.terminateDaemons();
    _tcpReuse.restoreTCPreuse();
    userProcesses.terminateUserProcesses();
}

// An active alternate gets its manager daemon back too.
void Master::sigintShutdownRestart()
{
    const ConfigWriteLock configuration;
    stopChildren();
    moveDaemons();
    for (FailoverRole& held : _roles)
        if (held.isActive() && !daemons.runs(held.traits.slot))
            daemons.start(held.traits.slot);
}

void Master::refuse(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const string reason = vformatted(format, arguments);
    va_end(arguments);
    dprintfx(Debug::Error, "%s", reason.c_str());
    sigShutdown(Refused);
}

void Master::sigShutdown(int status)
{
    if (shutting_down.exchange(true))
        return;
    const auto startShutdown = [this, status] {
        theRestartTimer.update_interval(0);
        for (FailoverRole& held : _roles)
            held.stopTimer();
        schedds.stopAsking();
        stopChildren();
        shutdown(status);
    };
    startThreadOrExit(startShutdown, "shutdown");
}

void Master::exit(int status)
{
    if (!shutting_down.exchange(true))
        shutdown(status);
    dprintfx(Debug::Always, "Master::exit() called during shutdown, exiting immediately.\n");
    exitNow(1);
}

void Master::shutdown(int status)
{
    _datagramListener.close();
    configStreamListenInfo.close();
    if (const Ref<Printer> printer = Printer::defPrinter(); printer && status != 0)
        printer->dumpLogsToFile();
    QvNetProcess::shutdown(status);
}

void Master::restart_master()
{
    if (shutting_down.exchange(true))
        return;
    stopChildren();
    daemons.awaitTerminated();
    {
        const EffectiveUser root(RootUid);
        Signals::restoreDefaults();
        execl(settings().master.program.c_str(), baseName(options.program).c_str(), "-r", nullptr);
        dprintfx(Debug::Always, "Error: Exec of \"%s\" on \"%s\" failed - errno = %d. Corvalle will be terminated.\n",
                 MasterName, localHostName().c_str(), errno);
    }
    Signals::ignore(SIGPIPE);
    shutting_down = false;
    sigShutdown();
}

} // namespace master
