// Starting and signalling a child, and reporting an exec that failed.
#include "starter/StarterProcess.h"

#include "job/UserProgram.h"
#include "starter/JobMgr.h"
#include "starter/Starter.h"
#include "thread/Signals.h"
#include "util/Files.h"
#include "util/Printer.h"

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace starter {

namespace {

// Whatever the execution daemon left open is not for the step's programs.
void keepDescriptorsFromProgram()
{
    constexpr int First = STDERR_FILENO + 1;
    constexpr int Last = 255;
    if (close_range(First, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = First; fd <= Last; ++fd)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Why the environment's working directory cannot be entered; empty when it can.
string pwd_check(const Strings& environment, const string& command)
{
    constexpr int Attempts = 3;
    const std::optional<string> directory = workingDirectoryOf(environment);
    if (!directory)
        return {};
    struct stat status {};
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        if (stat(directory->c_str(), &status) != 0)
            continue;
        errno = ENOTDIR;
        if (S_ISDIR(status.st_mode) && qv_accessx(*directory, X_OK) == 0)
            return {};
        break;
    }
    return formatted("stat check of directory \"%s\" when setting up the execution environment for command \"%s\" "
                     "returned errno=%d [%s]\n",
                     directory->c_str(), command.c_str(), errno, errorText(errno));
}

} // namespace

ProcessArgs StarterProcess::argumentsFor(Strings words, Strings environment)
{
    string program = words.front();
    return {._command = std::move(program),
            ._arg_array = std::move(words),
            .environment = std::move(environment),
            .descriptors = {ProcessArgs::Null, ProcessArgs::Null, ProcessArgs::Null}};
}

bool StarterProcess::start(ProcessArgs arguments, const string& user)
{
    _user = user;
    _command = join(arguments._arg_array) + ' ';
    arguments.ownGroup = true;
    if (!fork(arguments))
        return false;
    watch();
    return true;
}

bool StarterProcess::initialize()
{
    Signals::ignore(SIGXFSZ); // the job's file limit can lie below the size of the log
    EffectiveUser::setEuid(RootUid);
    theStarter().tracking().registerChild(getpid());
    keepDescriptorsFromProgram();
    job_mgr.initChild(*this);
    Printer::disablePrint();
    Signals::restoreDefaults();
    return true;
}

void StarterProcess::execIt(const ProcessArgs& arguments, char* const* argv, char* const* environment)
{
    if (_user.empty())
        return Process::execIt(arguments, argv, environment);
    _directoryProblem = pwd_check(*arguments.environment, _command);
    const Credential& owner = job_mgr.credential();
    qvsetpenv(_user, _user == owner.uname ? owner.passwordEntry() : nullptr, *arguments.environment,
              arguments._arg_array);
}

void StarterProcess::exec_failure()
{
    if (type == CHECK_PRIV)
        _exit(CheckPrivExecFailed);
    string message = formatted("%s: Cannot exec process for %s. errno=%d [%s]\nFailing command: %s\n", comp_name,
                               name(), errno, errorText(errno), _command.c_str());
    message += _directoryProblem;
    const Strings words = split(_command);
    if (struct stat status{}; !words.empty() && stat(words.front().c_str(), &status) != 0)
        message.appendf("stat check of command \"%s\" returned errno=%d [%s]\n", words.front().c_str(), errno,
                        errorText(errno));
    job_mgr.startupFailure(message);
}

void StarterProcess::terminated()
{
    job_mgr.childExit(*this);
}

void StarterProcess::signalProcessGroup(int signal)
{
    theStarter().tracking().resumeForSignal();
    const EffectiveUser root(RootUid);
    const auto send = getpgid(pid()) == pid() ? &Process::killGroup : &Process::kill;
    if (signal != SIGCONT)
        (this->*send)(SIGCONT);
    (this->*send)(signal);
}

const char* StarterProcess::name() const
{
    constexpr const char* Names[] = {"prolog",
                                     "user environment prolog",
                                     "check privilege program",
                                     "program",
                                     "task",
                                     "epilog",
                                     "user environment epilog",
                                     "sshd"};
    return Names[type];
}

} // namespace starter
