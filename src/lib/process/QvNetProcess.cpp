// A daemon's configuration, log, manager queues and end.
#include "process/QvNetProcess.h"

#include "fwork/RASModule.h"
#include "process/Version.h"
#include "thread/Signals.h"
#include "util/Files.h"
#include "util/LogFile.h"
#include "util/UserId.h"

#include <csignal>
#include <unistd.h>

namespace {

// Carries a daemon from its options through configuration to its end. The constructor publishes
// the object through a static pointer, by which the transactions here reach it. init_params runs
// at the start and again at each SIGHUP: it installs the settings, opens the log and then points
// the manager queues at their hosts. The queues are shared by all senders, and a transaction for a
// role without a host is dropped. The termination signals and the loss of the master both lead to
// shutdown, which flushes the queues before the process exits.
constexpr long LongestFlush = 3 * Second;

// The master knows better who holds the role, or asks the candidates.
MachineQueue::Unreachable tellMaster(AllCommands timeout)
{
    return [timeout](const string& manager) {
        // In the master itself the notice would only come back to its sender, so none is queued.
        if (OutboundTransAction::transactionOrigin != QV_XactMaster)
            QvMachine::local().queueStreamMaster(notice(timeout, 0, manager));
    };
}

// Logging or the saving of logs, on or off.
struct SwitchCommand : InboundTransAction {
    bool do_command() override
    {
        int on = 0;
        if (!Element::routeInt(*stream, on))
            return false;
        // One class is registered for both commands, so the command number picks the switch.
        if (command() == ControlLogCmd)
            Printer::enablePrint(on);
        else
            LogFile::enableSaving(on);
        return send_ack(1);
    }
};

struct DumpCommand : InboundTransAction {
    bool do_command() override
    {
        QvNetProcess& process = *QvNetProcess::theQvNetProcess;
        command() == DumplogsCmd ? process.dumpLogs(process.myName()) : process.dumpLocks(process.myName());
        return true;
    }
};

} // namespace

bool InProtocolResetCommand::do_command()
{
    if (!stream->get(name, version))
        return failure("%s: Cannot receive a protocol reset from %s.\n", dprintf_command(), peerName());
    // A machine that is not known is passed over, and the request still succeeds.
    if (Machine* const named = Machine::find_machine(name))
        named->setLastKnownVersion(version);
    return true;
}

bool StartdVerifyNeededInboundTransaction::do_command()
{
    string startd;
    if (!stream->get(startd))
        return failure("%s: Cannot receive a verification request from %s.\n", dprintf_command(), peerName());
    QvNetProcess::theQvNetProcess->addStartdToVerify(startd);
    return true;
}

// The parent is noted here, while the master that started the daemon is still expected to be
// there; check_orphan compares against it later.
QvNetProcess::QvNetProcess(Threading threading, QV_RouteDaemon origin, DaemonSettings Settings::*own)
    : NetProcess(threading, origin),
      _own(own),
      _parent(getppid()),
      _negotiator(makeRef<MachineQueue>(Destination::negotiator({}), tellMaster(CMtimeoutCmd))),
      _collector(makeRef<MachineQueue>(Destination::collector({}), tellMaster(CMtimeoutCmd))),
      _resourceManager(makeRef<MachineQueue>(Destination::resourceManager({}), tellMaster(RESDtimeoutCmd))),
      _regionManager(makeRef<MachineQueue>(Destination::regionManager({}), tellMaster(RegMgrTimeoutCmd)))
{
    theQvNetProcess = this;
}

void QvNetProcess::initialize(int argc, char** argv)
{
    for (int index = 1; index < argc; ++index) {
        const string option = argv[index];
        if (option == "-v") {
            fputs(versionLine(myName()).c_str(), stdout);
            // exitNow flushes stdout, which _exit alone would not do, so the line gets out even
            // into a pipe.
            exitNow(0);
        } else if ((option == "-c" || option == "-C") && index + 1 < argc) {
            (option == "-c" ? comm_directory : coredumpDirectory) = argv[++index];
        } else if (option == "-t") {
            // A -c or -C that comes last has no directory to take; it falls through to takeOption
            // and, if that refuses it, to the usage message.
            logToTerminal = true;
        } else if (option != "-f" && !takeOption(option)) {
            dprintfx(Debug::Error, "Usage: %s [-f] [-t] [-v] [-c directory] [-C directory]\n", myName());
            exitNow(1);
        }
    }
    commands.add<InProtocolResetCommand>(ProtocolResetCmd, "ProtocolReset");
    commands.add<SwitchCommand>(ControlLogCmd, "ControlLog");
    commands.add<SwitchCommand>(ControlSavelogCmd, "ControlSavelog");
    commands.add<DumpCommand>(DumplogsCmd, "Dumplogs");
    commands.add<DumpCommand>(DumplocksCmd, "Dumplocks");
}

void QvNetProcess::init_params()
{
    // Decides what a bad configuration means: at the start the error goes on to main, which ends
    // the process with status 1; later it is only logged.
    const bool first = QvConfig::global_config_count == 0;
    try {
        // Both reads come before the install, so an error in either leaves the settings in force
        // untouched. The administration must also be read before the settings are moved away.
        Settings read = QvConfig::readSettings();
        const Administration administration = QvConfig::readAdministration(read);
        Settings::install(std::move(read));
        QvCluster::this_cluster().configure(administration);
    } catch (const QvError& error) {
        if (first)
            throw;
        dprintfx(Debug::Always, "%sThe previous configuration stays in force.\n", error.explain().c_str());
    }
    // The resting user and the working directory are set on the first pass only, and before the
    // log is opened.
    if (first)
        init_userid();
    init_printer();
    findManagers();
}

void QvNetProcess::init_userid()
{
    // Only a process started by root can take on another user; any other keeps its own.
    if (getuid() == RootUid)
        EffectiveUser::setResting(settings().masterFile.uid);
    // Core files go to the working directory by default. A directory that cannot be entered is
    // logged, and the daemon runs on where it is.
    if (!coredumpDirectory.empty() && chdir(coredumpDirectory.c_str()) != 0)
        dprintfx(Debug::Always, "%s: Cannot enter %s: %s\n", myName(), coredumpDirectory.c_str(), errorText(errno));
}

void QvNetProcess::init_printer()
{
    const DaemonSettings& own = ownSettings();
    // The sink stays stderr with -t, and also when the log cannot be opened, so messages always
    // have somewhere to go.
    Ref<PrinterObj> sink = makeRef<PrinterToStderr>();
    if (!logToTerminal) {
        // With truncateLog on, the first opening finds _logOpened false and truncates; the one
        // after a SIGHUP finds it true and appends, so reconfiguring does not wipe the log.
        const bool truncate = own.truncateLog && !std::exchange(_logOpened, true);
        const Ref<LogFile> log = makeRef<LogFile>(LogFile::Settings{form_logfilename(), own.maxLog.bytes, truncate,
                                                                    settings().savedLogs, settings().masterFile.uid});
        if (log->isOpen())
            sink = log;
        else
            dprintfx(Debug::Error | Debug::Severe, "%s: Cannot open the log %s: %s\n", myName(), log->getName().c_str(),
                     errorText(errno));
    }
    const Ref<Printer> printer =
        makeRef<Printer>(sink, PrintFlags::parse(own.debug), Printer::Timestamped, own.logBuffer.bytes);
    // The buffer is handed over before the new printer becomes the default, so that lines still
    // held by the old one are not lost at a reconfiguration.
    if (const Ref<Printer> previous = Printer::defPrinter())
        printer->inheritBuffer(*previous);
    Printer::setDefPrinter(printer);
}

const string& QvNetProcess::commDirectory()
{
    if (comm_directory.empty())
        comm_directory = settings().comm;
    return comm_directory;
}

// A manager that is known stays, as long as it is still a candidate.
void QvNetProcess::findManagers()
{
    // A machine without a known region gets an empty candidate list below, and so no region
    // manager.
    const QvRegion* const region = QvCluster::this_cluster().getRegion(QvMachine::local().getMyRegion());
    const std::pair<ManagerRole, Strings> roles[] = {
        {ManagerRole::Central, settings().centralManagers},
        {ManagerRole::Resource, settings().resourceManagers},
        {ManagerRole::Region, region ? region->get_region_mgr_list() : Strings()},
    };
    // With candidates A and B and B in use, nothing changes. If the new list is A and C, B is
    // given up and the recorded machine is taken if it is listed, otherwise A. An empty list
    // clears the host.
    for (const auto& [role, candidates] : roles)
        if (!contains(candidates, managerOf(role)))
            changeManager(role, candidates.empty() ? string() : likelyManagers(role, candidates).front());
}

MachineQueue& QvNetProcess::queueOf(ManagerRole role) const
{
    return role == ManagerRole::Central    ? *_negotiator
           : role == ManagerRole::Resource ? *_resourceManager
                                           : *_regionManager;
}

void QvNetProcess::changeManager(ManagerRole role, const string& machine)
{
    // The central role has two queues but queueOf yields only the negotiator's, so the collector's
    // must be moved here as well, or the two would point to different machines.
    queueOf(role).redirect(formFullHostname(machine));
    if (role == ManagerRole::Central)
        _collector->redirect(formFullHostname(machine));
}

// Without a candidate there is nobody to wait for.
void QvNetProcess::enqueue(MachineQueue& queue, Ref<OutboundTransAction> transaction)
{
    // The transaction is released here, not kept for a manager that may be configured later.
    if (!queue.host().empty())
        queue.enqueue(std::move(transaction));
}

bool QvNetProcess::openStreamListener(ListenInfo& listener, int port)
{
    return listener.openTcp(port) || failure("%s: Cannot listen on port %d: %s\n", myName(), port, errorText(errno));
}

void QvNetProcess::set_sigs()
{
    Signals::handle(SIGINT, [this] { handleTermination("SIGINT"); });
    Signals::handle(SIGHUP, [this] { handleSighup(); });
    Signals::handle(SIGTERM, [this] { handleTermination("SIGTERM"); });
    Signals::handle(SIGQUIT, [this] { handleTermination("SIGQUIT"); });
    Signals::handle(SIGUSR2, [this] { handleSigusr2(); });
}

void QvNetProcess::handleSighup()
{
    // Waits until the threads that hold the configuration for reading are done, so none of them
    // sees settings change under it.
    const ConfigWriteLock configuration;
    init_params();
}

void QvNetProcess::handleSigusr2()
{
    if (const Ref<Printer> printer = Printer::defPrinter())
        printer->dumpLogsToFile();
}

void QvNetProcess::handleTermination(const char* signalName)
{
    dprintfx(Debug::Always, "Killed by %s\n", signalName);
    shutdown(0);
}

void QvNetProcess::check_orphan()
{
    // When a parent dies its child is adopted by another process, so a different parent id means
    // that the master has ended.
    if (getppid() == _parent)
        return;
    dprintfx(Debug::Always, "%s: The master is gone. Shutting down.\n", myName());
    // Goes through the signal, so the daemon ends by its own termination handler, as if it had
    // been told to.
    kill(getpid(), SIGTERM);
}

// The order matters. The listener closes first, so no new requests come in while the queues are
// emptied. The flush gets at most LongestFlush, three seconds, so an unreachable manager cannot
// hold up the end for long. Printing stops only after that, so that trouble in sending can still
// be logged.
void QvNetProcess::shutdown(int status)
{
    streamListener.close();
    SemaphoreConfig::abandon();
    Thread::loseControl();
    MachineQueue::flushAll(LongestFlush);
    RASModule::getDefRASModule().finalize();
    Printer::disablePrint();
    exitNow(status);
}

void QvNetProcess::dumpLogs(const char* caller)
{
    const Ref<Printer> printer = Printer::defPrinter();
    // Without a printer there is nothing to dump, which counts as success and logs nothing.
    const Printer::DumpResult result = printer ? printer->dumpLogsToFile() : Printer::Dumped;
    if (result == Printer::BufferDisabled)
        dprintfx(Debug::Always, "%s: The logging buffer is disabled.\n", caller);
    else if (result == Printer::BufferEmpty)
        dprintfx(Debug::Always, "%s: The logging buffer is empty.\n", caller);
    else if (result != Printer::Dumped)
        dprintfx(Debug::Always, "%s: Failed to dump logs in buffer to file.\n", caller);
}

void QvNetProcess::dumpLocks(const char* caller)
{
    if (!debugOn(Debug::LockRecords))
        dprintfx(Debug::Always, "%s: The locking dump is disabled.\n", caller);
    else if (!writeFile(form_logfilename() + ".locks", dumpLockRecords(), 0644))
        dprintfx(Debug::Always, "%s: Failed to dump locking trace to file.\n", caller);
}
