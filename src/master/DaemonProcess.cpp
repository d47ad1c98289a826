// Validating, starting and restarting a daemon.
#include "master/DaemonProcess.h"

#include "fwork/Mailer.h"
#include "master/AdminMail.h"
#include "master/Master.h"
#include "util/Files.h"
#include "util/UserId.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace master {

namespace {

// Checks a daemon's settings, starts it and restarts it when it ends. validate turns the settings
// into DaemonParameters; startDaemonThread creates a supervising thread, on which runDaemon goes
// round spawn, wait and judgeEnd until spawn or judgeEnd gives a reason to stop. Other threads
// step in through reconfigDaemon, terminateDaemon and decrementRestartCount, which share _lock
// with the supervisor. If supervision stops for another reason than an ordered end, the whole
// master is shut down.
constexpr long LongestEnding = 30 * Second;

struct Program {
    const char* name;
    DaemonSettings Settings::*configured;
};

// Indexed by daemon_index, so the rows must keep the order of that enumeration. The member
// pointers are applied to settings() at each call of configParms, which thus sees the
// configuration then in force.
constexpr Program Programs[MAX_DAEMON_COUNT] = {
    {"Corval_negotiator", &Settings::negotiator},
    {"Corval_schedd", &Settings::schedd},
    {"Corval_startd", &Settings::startd},
    {"Corval_kbdd", &Settings::kbdd},
    {"Corval_region_mgr", &Settings::regionManager},
    {"Corval_resource_mgr", &Settings::resourceManager},
    {"Corval_qryhelper", &Settings::negotiator},
};

Strings argumentsOf(daemon_index index, const string& name, const string& coredumpDirectory)
{
    const Strings comm{"-c", theMaster().commDirectory()};
    const Strings core = coredumpDirectory.empty() ? Strings() : Strings{"-C", coredumpDirectory};
    Strings arguments{name, "-f"};
    if (index == STARTD && theMaster().options.drain_startd)
        arguments.emplace_back("-d");
    // The startd gets its core directory before the comm directory, the others the reverse. A
    // draining startd with core directory "/c" gets its name, -f, -d, -C "/c", and then -c with
    // the comm directory.
    for (const Strings& option : index == STARTD ? std::array{core, comm} : std::array{comm, core})
        arguments.insert(arguments.end(), option.begin(), option.end());
    return arguments;
}

DaemonParameters configParms(daemon_index index)
{
    const DaemonSettings& configured = settings().*Programs[index].configured;
    DaemonParameters parameters{Programs[index].name, configured.program, configured.log};
    if (index == QRYHELPER) {
        const char* const chosen = getenv("QRYHELPER");
        // Unless the environment names a program, the one beside the negotiator is taken: "/b/neg"
        // gives "/b/Corval_qryhelper". As both share the negotiator's settings, the suffix keeps
        // their logs apart.
        parameters._executable = chosen ? chosen : dirname_qv(configured.program) + "/Corval_qryhelper";
        parameters._log += ".qryhelper";
    }
    parameters.arguments = argumentsOf(index, parameters._name, configured.coredumpDirectory);
    parameters._restarts_per_hour = theMaster().RestartsPerHour;
    return parameters;
}

// Gives false in every case, so that a check can return it directly. The detail goes to the debug
// log alone.
bool complain(const string& fault, const string& detail = {})
{
    OXRErrorLog(StartupErrorLog, "%s", fault.c_str());
    dprintfx(Debug::Error, "%s%s\n", fault.c_str(), detail.c_str());
    return false;
}

bool isUsable(const DaemonParameters& daemon)
{
    if (daemon._executable.empty())
        return complain(daemon._name + " not specified in config file.");
    // errno is copied right after access, before the building of the messages can change it.
    if (const int result = access(daemon._executable.c_str(), X_OK), error = errno; result != 0)
        return complain(daemon._name + '=' + daemon._executable + ": cannot execute.",
                        formatted(" accessx rc = %d, errno = %d", result, error));
    return !daemon._log.empty() || complain(daemon._name + " log not specified in config file.");
}

string describeEnd(const DaemonParameters& daemon, int status)
{
    const char* const name = daemon._name.c_str();
    const char* const host = localHostName().c_str();
    if (WIFSIGNALED(status))
        return formatted("\"%s\" on \"%s\" died due to signal %d", name, host, WTERMSIG(status));
    return formatted("\"%s (configured as %s)\" on \"%s\" exited with status %d", name, daemon._executable.c_str(),
                     host, WEXITSTATUS(status));
}

} // namespace

// An execution daemon is of no use without the starter.
std::optional<DaemonParameters> validate(daemon_index index)
{
    const DaemonParameters parameters = configParms(index);
    const DaemonSettings& starter = settings().starter;
    if (!isUsable(parameters) || (index == STARTD && !isUsable({"Corval_starter", starter.program, starter.log})))
        return std::nullopt;
    return parameters;
}

void DaemonProcess::startDaemonThread(Ref<DaemonProcess> predecessor)
{
    const MutexLock hold(_lock);
    if (theMaster().options.NotFlag) {
        dprintfx(Debug::Always, "NOT Starting \"%s\" because the -n option was specified.\n",
                 _parameters._executable.c_str());
        return;
    }
    // The thread holds a reference to this object, so the object outlives its supervision. The
    // predecessor is moved out of the closure and released as soon as its end has been awaited,
    // rather than being held for as long as this daemon runs.
    const auto supervise = [self = Ref(this), predecessor]() mutable {
        if (const Ref<DaemonProcess> previous = std::exchange(predecessor, nullptr))
            previous->awaitEnd();
        self->startDaemon();
    };
    _supervised = true;
    if (const int result = Thread::start(supervise, Thread::Unlocked, "DaemonProcess")) {
        dprintfx(Debug::Always, "Cannot start new %s thread. rc = %d\n", _parameters._name.c_str(), result);
        NetProcess::exitNow(1);
    }
}

void DaemonProcess::startDaemon()
{
    // Returns when supervision is over, which may take as long as the master runs. Only then is
    // _supervised cleared and awaitEnd woken, which lets a successor start.
    const daemon_term_rc result = runDaemon();
    const MutexLock hold(_lock);
    _supervised = false;
    _supervisionEnded.broadcast();
    if (result == RESTARTS_EXCEEDED)
        mail_exceeded_restarts_per_hour(_parameters._name, _parameters._restarts_per_hour);
    if (result != MASTER_DIRECTED_TERMINATION)
        theMaster().sigShutdown();
}

DaemonProcess::daemon_term_rc DaemonProcess::runDaemon()
{
    for (;;) {
        // An empty result means going on. Both steps release _lock before they return, so it is
        // free during wait and other threads can reconfigure or terminate the daemon.
        if (const std::optional<daemon_term_rc> result = spawn())
            return *result;
        if (const std::optional<daemon_term_rc> result = judgeEnd(wait()))
            return *result;
    }
}

std::optional<DaemonProcess::daemon_term_rc> DaemonProcess::spawn()
{
    // The test of _runs_here and the fork share one hold of the lock. terminateDaemon therefore
    // comes either before, and nothing is started, or after, when there is a process to signal.
    const MutexLock hold(_lock);
    if (!_runs_here)
        return MASTER_DIRECTED_TERMINATION;
    const char* const name = _parameters._name.c_str();
    if (!fork({._command = _parameters._executable,
               ._arg_array = _parameters.arguments,
               .ownGroup = true,
               .user = RootUid})) {
        dprintfx(Debug::Always, "Cannot spawn new %s Process\n", name);
        return INSUFFICIENT_MEMORY;
    }
    dprintfx(Debug::Always, "%s started, pid = %d\n", name, pid());
    OXRErrorLog(StartupErrorLog, "Started %s, pid and pgroup = %d", name, pid());
    return std::nullopt;
}

std::optional<DaemonProcess::daemon_term_rc> DaemonProcess::judgeEnd(int status)
{
    const MutexLock hold(_lock);
    // An end that was ordered is neither reported nor counted as a restart.
    if (!_runs_here)
        return MASTER_DIRECTED_TERMINATION;
    const string end = describeEnd(_parameters, status);
    const char* const fullStop = WIFSIGNALED(status) ? "" : ".";
    // Mails the first end while the count is 0, not those that follow until decrementRestartCount
    // has brought it back to 0. A death by SIGKILL is not mailed, but it does count.
    if (_restarts == 0 && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
        obituary(end + fullStop, _parameters._name, _parameters._log);
    dprintfx(Debug::Always, "%s, attempting to restart%s\n", end.c_str(), fullStop);
    OXRErrorLog(StartupErrorLog, "The %s (process %d) died.\n", _parameters._name.c_str(), pid());
    // With a limit of 2, the first and second ends lead to a restart, and the third makes the
    // count 3 and gives up.
    if (++_restarts > _parameters._restarts_per_hour)
        return RESTARTS_EXCEEDED;
    return std::nullopt;
}

void DaemonProcess::exec_failure()
{
    dprintf(STDERR_FILENO, "Error: exec of %s process failed, errno = %d.\n", _parameters._name.c_str(), errno);
}

void DaemonProcess::reconfigDaemon(DaemonParameters parameters)
{
    const MutexLock hold(_lock);
    // A running process keeps its old arguments and is told by SIGHUP; the new parameters are used
    // when spawn next starts the daemon.
    _parameters = std::move(parameters);
    kill(SIGHUP);
}

void DaemonProcess::terminateDaemon()
{
    const MutexLock hold(_lock);
    // Cleared under the same lock as the signal is sent, so that judgeEnd takes the coming end as
    // ordered and does not restart the daemon.
    _runs_here = false;
    kill(SIGTERM);
}

void DaemonProcess::awaitEnd()
{
    const BlockingScope waiting;
    const MutexLock hold(_lock);
    // Tests _supervised again after each wakening. A wait that fails or runs out after
    // LongestEnding ends the loop too, so a daemon that hangs does not hold back its successor for
    // ever.
    while (_supervised && _supervisionEnded.timed_wait(LongestEnding) == 0) {
    }
}

void DaemonProcess::decrementRestartCount()
{
    const MutexLock hold(_lock);
    // Subtracts 1 or 0, so the count does not fall below 0. How often this is called decides the
    // period over which restarts add up.
    _restarts -= _restarts > 0;
}

} // namespace master
