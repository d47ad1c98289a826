// Setting the job managers' variables, and keeping the user's from the administrator's epilog.
#include "starter/Environment.h"

#include "config/Settings.h"
#include "job/Job.h"
#include "starter/Messages.h"
#include "starter/TaskTable.h"

#include <algorithm>
#include <set>
#include <unistd.h>

namespace starter {

namespace {

// What steers the loader, the C library, a shell or an interpreter. A name with "=" is whole, any other a prefix.
constexpr std::string_view SteeringNames[] = {
    "LD_",
    "GCONV_PATH=",
    "GLIBC_TUNABLES=",
    "MALLOC_",
    "LOCPATH=",
    "NLSPATH=",
    "HOSTALIASES=",
    "RES_OPTIONS=",
    "TMPDIR=",
    "HOME=",
    "XDG_",
    "PATH=",
    "CDPATH=",
    "FPATH=",
    "IFS=",
    "ENV=",
    "BASH_",
    "BASHOPTS=",
    "SHELLOPTS=",
    "SHELL=",
    "PS4=",
    "ZDOTDIR=",
    "PYTHON",
    "PERL",
    "RUBY",
    "GEM_",
    "NODE_OPTIONS=",
    "NODE_PATH=",
    "LUA_",
    "TCLLIBPATH=",
    "PHPRC=",
    "AWKPATH=",
    "AWKLIBPATH=",
    "CLASSPATH=",
    "JAVA_TOOL_OPTIONS=",
    "_JAVA_OPTIONS=",
    "JDK_JAVA_OPTIONS=",
    "OPENSSL_",
};

// What names the user to programs that ask who runs them.
constexpr std::string_view LoginNames[] = {"USER", "LOGNAME"};

// With more than exec takes, a user could keep the administrator's epilog from running.
constexpr size_t RoomForUserSet = 128 * 1024;

bool steersPrograms(const string& variable)
{
    return std::ranges::any_of(SteeringNames, [&](std::string_view name) { return variable.starts_with(name); });
}

bool namesLogin(const string& variable)
{
    const std::string_view name = std::string_view(variable).substr(0, variable.find('='));
    return std::ranges::find(LoginNames, name) != std::end(LoginNames);
}

bool namesUnusableDirectory(const string& variable)
{
    constexpr std::string_view Prefix = "PWD=";
    const string directory = variable.substr(Prefix.size());
    if (!equalIgnoringCase(variable.substr(0, Prefix.size()), Prefix) || chdir(directory.c_str()) == 0)
        return false;
    dprintfx(Debug::Always, "%s\n", visible(stripped(cannotChdir("user's working directory", directory))).c_str());
    dprintfx(Debug::Output, "The PWD environment variable is omitted from the environment when running the epilog.\n");
    return true;
}

} // namespace

Strings Environment::getEpilogEnv() const
{
    Strings harmless;
    size_t room = RoomForUserSet;
    for (size_t index = 0; index < user_env.size(); ++index) {
        const string& variable = user_env[index];
        // The user's would pose as what the starter says of the step, or hide it: getenv takes the first of two
        // entries, a shell the last. Each kind of step has names that the others lack.
        const bool posesAsStarters = isStartersVariable(variable) && !isStartersEntry(index);
        const size_t size = variable.length() + 1 + sizeof(char*);
        if (size > room || steersPrograms(variable) || posesAsStarters || namesLogin(variable) ||
            namesUnusableDirectory(variable))
            continue;
        room -= size;
        harmless.push_back(variable);
    }
    return concatenated({&task_env, &harmless, &prolog_env, &epilog_env});
}

void Environment::initTaskEnv()
{
    task_env = {entryOf(Variable::User, {}), entryOf(Variable::Home, {}),
                entryOf(Variable::Path, "/usr/sbin:/usr/bsd:/sbin:/usr/bin:/bin:/usr/bin/X11"),
                entryOf(Variable::Shell, {})};
}

void Environment::initRSetEnv()
{
    if (_step.mode != Step::PARALLEL)
        return;
    int number = 0;
    for (const TaskInstance* const instance : parallelInstancesOf(_step)) {
        ++number;
        if (!instance->rsetName.empty())
            describe(Variable::RsetTask, number, instance->rsetName);
        if (const std::set<int> cpus(instance->getProcIds().begin(), instance->getProcIds().end()); !cpus.empty())
            describe(Variable::CpuTask, number, join(cpus, ","));
    }
}

void Environment::setCkptFile()
{
    setOrAdd(Variable::CkptFile, pathIn(_step.stepVars.ckpt->ckptDir, _step.stepVars.ckpt->ckptFile));
}

void Environment::changeCkptFile()
{
    setOrAdd(Variable::CkptDir, _step.stepVars.ckpt->ckptDir);
}

void Environment::setCkptState(const char* state)
{
    if (findUserVar(nameOf(Variable::CkptState)))
        setOrAdd(Variable::CkptState, state);
}

int Environment::setRestartEnv(string& out) const
{
    const Strings lines = {
        entryOf(Variable::StepId, _step.id),
        entryOf(Variable::CommDir, settings().comm),
        entryOf(Variable::JobName, _step.job()->name),
        entryOf(Variable::StepClass, _step.stepVars.jobClass),
        entryOf(Variable::StepAcct, _step.stepVars.account),
        entryOf(Variable::StepGroup, _step.stepVars.group),
        entryOf(Variable::StartdPort, string(settings().ports.startd)),
        entryOf(Variable::Pid, string(getpid())),
    };
    out += join(lines, "\n") + '\n';
    return static_cast<int>(lines.size());
}

bool Environment::restore()
{
    if (const int result = restoreUserSet()) {
        dprintfx(Debug::Always, "Environment restore failed, return = %d\n", result);
        return false;
    }
    if (const int result = _statusFile->restore(StatusFile::PROLOG_ENV, prolog_env)) {
        dprintfx(Debug::Always, "Prolog environment restore failed, return = %d\n", result);
        return false;
    }
    return true;
}

} // namespace starter
