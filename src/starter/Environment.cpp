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

// With more than exec takes, a user could keep the administrator's epilog from running.
constexpr size_t RoomForUserSet = 128 * 1024;

bool steersPrograms(const string& variable)
{
    return std::ranges::any_of(SteeringNames, [&](std::string_view name) { return variable.starts_with(name); });
}

string nameOf(const string& variable)
{
    return variable.substr(0, variable.find('='));
}

bool namesUnusableDirectory(const string& variable)
{
    constexpr std::string_view Prefix = "PWD=";
    const string directory = variable.substr(Prefix.size());
    if (!equalIgnoringCase(variable.substr(0, Prefix.size()), Prefix) || chdir(directory.c_str()) == 0)
        return false;
    dprintfx(Debug::Always, "%s", cannotChdir("user's working directory", directory).c_str());
    dprintfx(Debug::Output, "The PWD environment variable is omitted from the environment when running the epilog.\n");
    return true;
}

} // namespace

Strings Environment::getEpilogEnv() const
{
    // getenv takes the first of two entries, so the user's would hide what the starter says of the step.
    std::set<string> taken;
    for (const string& variable : concatenated({&prolog_env, &epilog_env}))
        taken.insert(nameOf(variable));
    Strings harmless;
    size_t room = RoomForUserSet;
    for (const string& variable : user_env) {
        const size_t size = variable.length() + 1 + sizeof(char*);
        if (size > room || steersPrograms(variable) || taken.contains(nameOf(variable)) ||
            namesUnusableDirectory(variable))
            continue;
        room -= size;
        harmless.push_back(variable);
    }
    return concatenated({&task_env, &harmless, &prolog_env, &epilog_env});
}

void Environment::initTaskEnv()
{
    task_env = {"USER=", "HOME=", "PATH=/usr/sbin:/usr/bsd:/sbin:/usr/bin:/bin:/usr/bin/X11", "SHELL="};
}

void Environment::initRSetEnv()
{
    if (_step.mode != Step::PARALLEL)
        return;
    int number = 0;
    for (const TaskInstance* const instance : parallelInstancesOf(_step)) {
        ++number;
        if (!instance->rsetName.empty())
            describe("RM_RSETTASK" + string(number), instance->rsetName);
        if (const std::set<int> cpus(instance->getProcIds().begin(), instance->getProcIds().end()); !cpus.empty())
            describe("RM_CPUTASK" + string(number), join(cpus, ","));
    }
}

void Environment::setOrAdd(const string& name, const string& value)
{
    if (string* const variable = findUserVar(name))
        *variable = name + '=' + value;
    else
        addUserVar(name + '=' + value);
}

void Environment::setCkptFile()
{
    setOrAdd("CORVAL_CKPT_FILE", pathIn(_step.stepVars.ckpt->ckptDir, _step.stepVars.ckpt->ckptFile));
}

void Environment::changeCkptFile()
{
    setOrAdd("MP_CKPTDIR", _step.stepVars.ckpt->ckptDir);
}

void Environment::setCkptState(const char* state)
{
    if (findUserVar("MP_CHECKPOINT"))
        setOrAdd("MP_CHECKPOINT", state);
}

int Environment::setRestartEnv(string& out) const
{
    const Strings lines = {
        "CORVAL_STEP_ID=" + _step.id,
        "CORVAL_COMM_DIR=" + settings().comm,
        "CORVAL_JOB_NAME=" + _step.job()->name,
        "CORVAL_STEP_CLASS=" + _step.stepVars.jobClass,
        "CORVAL_STEP_ACCT=" + _step.stepVars.account,
        "CORVAL_STEP_GROUP=" + _step.stepVars.group,
        "CORVAL_STARTD_PORT=" + string(settings().ports.startd),
        "CORVAL_PID=" + string(getpid()),
    };
    out += join(lines, "\n") + '\n';
    return static_cast<int>(lines.size());
}

bool Environment::restore()
{
    if (const int result = _statusFile->restore(StatusFile::ENV, user_env)) {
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
