// What each request does on a host.
#include "commands/qvrctl/Controller.h"

#include "api/AdminCommand.h"
#include "db/Hosts.h"
#include "process/ApiProcess.h"
#include "thread/Thread.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace qvrctl {

namespace {

constexpr const char* QV_CONF_PATH = "/usr/bin/Corval_configurator";
constexpr int UnreachedExitCode = 255;
// Keeps the machines of a cluster from turning to their managers all at once.
constexpr long PauseBetweenHosts = 100; // milliseconds

// An interrupt must not leave the cluster half served. Unlike SIG_IGN, a handler is not handed down to children.
void surviveInterrupts()
{
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigfillset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

Strings configuratorCommand(CtlType request)
{
    switch (request) {
    case REREAD_CONFIG:
        return {QV_CONF_PATH, "-u", "reconfig"};
    case RECYCLE:
        return {QV_CONF_PATH, "-u", "recycle"};
    case SHUTDOWN:
        return {QV_CONF_PATH, "-u", "stop"};
    case RMSHM:
        return {QV_CONF_PATH, "-d"};
    default:
        return {};
    }
}

string targetHost(const Options& options)
{
    return options.host ? formFullHostname(*options.host) : localHostName();
}

Controller::Controller(const Options& options, string remoteShell)
    : _options(options), _remoteShell(std::move(remoteShell)), _control(options.parms), _masterHost(targetHost(options))
{}

int Controller::run()
{
    const CtlType request = _options.request();
    if (settings().fromDatabase() && !configuratorCommand(request).empty())
        return reconfigureRegisteredHosts();

    const std::optional<Strings> hosts = _options.do_global ? getClusterMachineNamesFromResd() : Strings{_masterHost};
    if (!hosts)
        return 1;
    if (!_options.startsMaster() && request != PURGE && request != VERSION)
        surviveInterrupts();
    int errors_found = 0;
    for (const string& host : *hosts)
        errors_found += !serve(host);
    return errors_found == 0 ? 0 : ErrorsExitCode;
}

bool Controller::serve(const string& host)
{
    switch (_options.request()) {
    case BOOT:
    case BOOTDRAINED:
        return startMaster(host);
    case VERSION:
        runMaster(host, "-E");
        return true;
    case CKCONFIG:
        runMaster(host, "-c");
        return true;
    case RMSHM:
        if (host == localHostName())
            runHere(configuratorCommand(RMSHM));
        else
            _remoteShell.run(host, configuratorCommand(RMSHM), RemoteShell::KeepInput);
        return true;
    default:
        return sendControl(host);
    }
}

bool Controller::startMaster(const string& host)
{
    if (settings().machineAuthenticate && !ApiProcess::administration().machines.contains(host)) {
        if (host.empty())
            dprintfx(Debug::Error, "%1$s: 2512-188 Error allocating machine object for %2$s.\n", cmdName, host.c_str());
        dprintfx(Debug::Error, "%s: Host name %s not in machine list.\n", cmdName, host.c_str());
        return notStarting(host);
    }
    if (host != localHostName())
        return startRemoteMaster(host);
    return startLocalMaster() || notStarting(host);
}

bool Controller::notStarting(const string& host)
{
    dprintfx(Debug::Error, "%s: Not starting Corvalle on %s.\n", cmdName, host.c_str());
    return false;
}

bool Controller::startLocalMaster()
{
    Strings words{settings().master.program};
    if (_options.request() == BOOTDRAINED)
        words.emplace_back("-d");
    if (_options.silent)
        words.emplace_back("-q");
    else
        dprintfx(Debug::Output, "%1$s: Attempting to start Corvalle on host %2$s\n", cmdName, localHostName().c_str());
    // The master takes a folder only from root or an administrator.
    if (const string& directory = settings().master.coredumpDirectory;
        !directory.empty() && directory != "/tmp" && settings().mayAdminister(getuid()))
        words.insert(words.end(), {"-C", directory});

    // A master that has started goes into the background, and ends the process that was started here by SIGKILL.
    const int status = runHere(std::move(words));
    return status == 0 || (status != NotStarted && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

bool Controller::startRemoteMaster(const string& host)
{
    Strings words{settings().bin + "/qvrctl"};
    if (_options.silent)
        words.emplace_back("-q");
    words.insert(words.end(), _options.words.begin(), _options.words.end());
    string told;
    const int status = _remoteShell.run(host, words, RemoteShell::NoInput, &told);
    Thread::sleep(PauseBetweenHosts);
    if (status == 0)
        return true;
    // The qvrctl there may have told why it did not start the master. A remote shell that failed may exit with 1 too,
    // so only what was told there counts.
    const string line = formatted("%s: Not starting Corvalle on ", cmdName);
    if (!told.starts_with(line) && !told.contains("\n" + line))
        notStarting(host);
    return false;
}

void Controller::runMaster(const string& host, const char* option)
{
    if (host == localHostName())
        runHere({settings().master.program, option});
    else
        _remoteShell.run(host, {"LANG=" + string(getenv("LANG")), settings().master.program, option});
}

bool Controller::sendControl(const string& host)
{
    const CtlType request = _options.request();
    const ControlCommand::Outcome outcome =
        _control.sendTransaction(request == PURGE ? Destination::schedd(host) : Destination::master(host));
    if (outcome == ControlCommand::Accepted)
        printSent(host);
    else if (outcome != ControlCommand::NotPermitted || request == PURGE)
        dprintfx(Debug::Error, "%1$s: 2512-183 Error occurred sending %2$s command to %3$s\n", cmdName,
                 _options.keyword(), host.c_str());
    else if (usesZkSec())
        explainGroupRefusal("ZKSEC", "UNIX");
    else
        explain(Verdict::NotAdministrator);

    if (request == RECYCLE || request == REREAD_CONFIG)
        Thread::sleep(PauseBetweenHosts);
    return outcome == ControlCommand::Accepted;
}

void Controller::printSent(const string& host) const
{
    if (!_options.silent)
        dprintfx(Debug::Output, "%1$s: Sent %2$s command to host %3$s\n", cmdName, _options.keyword(), host.c_str());
}

int Controller::reconfigureRegisteredHosts()
{
    constexpr const char* Operation = "int reconfigureRegisteredHosts(int, int, String)";
    const Strings hosts = _options.do_global ? getRegisteredHostNames() : Strings{_masterHost};
    if (hosts.empty())
        dprintfx(Debug::Forwarding, "%s No registered hosts were found in the database\n", Operation);
    else if (_options.do_global)
        dprintfx(Debug::Forwarding, "%s Received %d registered hosts from the database\n", Operation,
                 int(hosts.size()));

    const Strings command = configuratorCommand(_options.request());
    bool allReached = true;
    for (const string& host : hosts)
        allReached &= execCommand(host, command);
    return allReached ? 0 : UnreachedExitCode;
}

bool Controller::execCommand(const string& host, const Strings& command)
{
    const bool local = host == localHostName();
    if (!local)
        dprintfx(Debug::Forwarding, "Sending %s(%s) command to node %s\n", _options.keyword(),
                 join(_remoteShell.lineFor(host, command)).c_str(), host.c_str());
    if ((local ? runHere(command) : _remoteShell.run(host, command)) != 0) {
        dprintfx(Debug::Error, "%s: Unable to reach host %s.\n", cmdName, host.c_str());
        return false;
    }
    printSent(host);
    return true;
}

} // namespace qvrctl
