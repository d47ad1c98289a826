// What must hold before the master leaves the terminal, and the version reports.
#include "fwork/Mailer.h"
#include "master/AdminMail.h"
#include "master/Master.h"
#include "process/Version.h"
#include "thread/Process.h"
#include "util/Files.h"
#include "util/Printer.h"
#include "util/UserId.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace master {

namespace {

void print(const string& text)
{
    fputs(text.c_str(), stdout);
    fflush(stdout);
}

// Programs that are not configured or not installed are passed over.
void printVersionOf(const string& program)
{
    if (!program.starts_with("/"))
        return;
    ProcessArgs arguments = ProcessArgs::of({program, "-v"});
    arguments.user = RootUid;
    runCommand(std::move(arguments));
}

[[noreturn]] void reportVersions(Options::VersionReport report)
{
    const Settings& given = settings();
    print("***********************************************\n" + localHostName() + '\n' + versionLine(MasterName));
    printVersionOf(given.bin + "/Corval_region_mgr");
    for (const DaemonSettings* daemon :
         {&given.resourceManager, &given.schedd, &given.startd, &given.starter, &given.kbdd})
        printVersionOf(daemon->program);
    if (report == Options::Scheduler)
        printVersionOf(given.negotiator.program);

    const string directory = report == Options::Scheduler ? given.bin : ResmgrBinDirectory;
    if (directory.empty()) {
        dprintfx(Debug::Always, "BIN not specified in config file; version option cannot complete.\n");
        theMaster().exit(1);
    }
    if (report == Options::ResourceManager && !isDirectory(directory)) {
        dprintfx(Debug::Always, "%s does not exist; version option cannot complete.\n", directory.c_str());
        theMaster().exit(1);
    }
    for (const char* command :
         {"qvracctmrg", "qvrclusterauth", "qvrconfig", "qvrctl", "qvrmovespool", "qvrq", "qvrstatus"})
        printVersionOf(directory + '/' + command);
    theMaster().exit(0);
}

// With its line end. Empty when that side is not installed.
string installedVersion(const char* side)
{
    const string text = readFile(formatted("%s/%s/vrmfFile", ProductDirectory, side)).value_or("");
    return text.contains('\n') ? text.substr(0, text.find('\n') + 1) : text;
}

bool versionsAgree()
{
    const string scheduler = installedVersion("scheduler");
    const string resourceManager = installedVersion("resmgr");
    if (scheduler.empty() || resourceManager.empty() || scheduler == resourceManager)
        return true;
    theMaster().refuse("Corvalle cannot start because different versions of the scheduler and resource manager are "
                       "installed on this machine:\n\tScheduler version = %1$s\tResource manager version = %2$s",
                       scheduler.c_str(), resourceManager.c_str());
    return false;
}

// The master's own port is held from the check on, so that no second master can pass the check meanwhile.
void give_startup_errors(QvSocket& ownPort)
{
    const Ports& ports = settings().ports;
    const std::pair<const char*, int> services[] = {
        {"Corval_startd", ports.startd},
        {"Corval_negotiator", ports.negotiator},
        {"Corval_negotiator_collector", ports.collector},
        {"Corval_schedd", ports.schedd},
        {"Corval_schedd_status", ports.scheddStatus},
        {"Corval_master", ports.master},
        {"Corval_resource_mgr", ports.resourceManager},
        {"Corval_region_mgr", ports.regionManager},
    };
    const auto running = [&](int port) {
        if (port != ports.master)
            return daemon_running(port);
        ownPort = QvSocket::listenTcp(settings().usesIpv6(), port);
        return !ownPort && errno == EADDRINUSE;
    };
    bool inUse = false;
    for (const auto& [service, port] : services) {
        if (!running(port))
            continue;
        if (!std::exchange(inUse, true)) {
            dprintfx(Debug::Always, "Corvalle daemons are already running on this machine or the ports they require "
                                    "are already in use.\n");
            dprintfx(Debug::Always, "The following daemons must be killed, or the corresponding ports made available, "
                                    "before startup can continue:\n");
        }
        dprintfx(Debug::Always, "\t%s, port %d\n", service, port);
    }
    if (!inUse)
        return;
    dprintfx(Debug::Always, "Corvalle not started.\n");
    theMaster().exit(1);
}

void redirectToNull(int descriptor, const char* name)
{
    const FileDesc null = FileDesc::open("/dev/null", O_RDWR);
    if (!null || dup2(null.fd(), descriptor) < 0)
        fprintf(stderr, "Unable to open /dev/null (errno = %d) to re-direct %s. Continuing.\n", errno, name);
}

} // namespace

// Until the master leaves the terminal, what the first pass refuses or warns of, which it logs as an error, shows there
// as well as in the log; what it only reports, such as its managers, stays in the log. A log that could not be opened
// is the terminal itself, where the refusals read as they do from a log's echo.
void Master::init_printer()
{
    const bool first = reconfig_count == 0;
    if (first)
        write_to_stderr();
    QvNetProcess::init_printer();
    const Ref<Printer> log = Printer::defPrinter();
    if (!first || !log)
        return;
    const auto terminal = [](DebugFlags flags) {
        return makeRef<Printer>(makeRef<PrinterToStderr>(), PrintFlags{flags});
    };
    if (log->sink().descriptor() != STDERR_FILENO)
        log->setEcho(terminal(Debug::Output));
    else if (!options.TermLog)
        Printer::setDefPrinter(terminal(Debug::Always));
}

void Master::write_to_stderr()
{
    if (options.Master_Recycle || options.NotFlag)
        return;

    const HostList& resourceManagers = settings().resourceManagers;
    if (resourceManagers.empty())
        refuse("Cannot get name of Primary Resource Manager. Cannot continue.\n");
    if (options.FullVersion)
        reportVersions(options.FullVersion);
    if (!versionsAgree())
        return;
    if (!validateRunnableDaemons())
        return refuse("Corvalle will be terminated.\n");
    give_startup_errors(_heldStreamPort);

    if (!options.quietmode && !resourceManagers.empty())
        print(versionLine(MasterName) + formatted("ResourceManager = %s\n", resourceManagers.front().c_str()));
}

// While the parent waits, so that the caller has the exit code.
void Master::refuseUnlessStartingDaemons()
{
    if (!options.NotFlag && !options.Master_Recycle && !settings().startDaemons && !shuttingDown()) {
        OXRErrorLog(StartupErrorLog, "START_DAEMONS flag was set to False. Exiting.");
        dprintfx(Debug::Error, "START_DAEMONS flag was set to False.  Exiting.\n");
        exit(1);
    }
}

// After the first pass, so that the caller sees all that it logs and, with the parent left waiting, the exit code of
// a refusal. A master started with -n keeps the caller waiting, and the terminal.
void Master::leaveTerminal()
{
    if (const Ref<Printer> log = Printer::defPrinter())
        log->setEcho(nullptr);
    if (!options.NotFlag) {
        redirectToNull(STDIN_FILENO, "stdin");
        redirectToNull(STDOUT_FILENO, "stdout");
    }
    if (!options.TermLog)
        redirectToNull(STDERR_FILENO, "stderr");
    if (!options.NotFlag)
        endWaitingParent();
}

// After a refusal the parent stays, to give the caller the exit code.
void Master::endWaitingParent()
{
    const pid_t parent = std::exchange(_waitingParent, 0);
    if (parent > 0 && parent == getppid() && !shuttingDown()) {
        const EffectiveUser root(RootUid);
        kill(parent, StartedSignal);
    }
}

} // namespace master
