// What a child does between fork and exec. It begins as root, and a failure ends it.
#include "starter/Administrator.h"
#include "starter/JobMgr.h"
#include "starter/Outbound.h"
#include "starter/Starter.h"
#include "util/Files.h"
#include "util/Printer.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace starter {

namespace {

using ProcessLimits = std::array<rlimit, ProcessLimitCount>;

constexpr const char* InitTask = "virtual void JobMgr::initTask()";

__rlimit_resource systemResource(int resource)
{
    return static_cast<__rlimit_resource>(resource);
}

const char* labelOf(int resource)
{
    return QvLimit{static_cast<LimitResource>(resource)}.label();
}

bool readLimit(int resource, rlimit& limit)
{
    if (getrlimit(systemResource(resource), &limit) != 0)
        return failure("%s: getrlimit64() failed for resource number = %d; errno=%d\n", InitTask, resource, errno);
    dprintfx(Debug::Steps, "%s: Process %s (%d) limit returned by getrlimit64 are %ld (soft) and %ld (hard).\n",
             InitTask, labelOf(resource), resource, limit.rlim_cur, limit.rlim_max);
    return true;
}

std::optional<ProcessLimits> readLimits()
{
    ProcessLimits limits{};
    for (int resource = 0; resource < ProcessLimitCount; ++resource)
        if (!readLimit(resource, limits[resource]))
            return std::nullopt;
    return limits;
}

// Taking on a user's credentials must not lift what the job's own limits have set.
void capLimits(const ProcessLimits& caps)
{
    for (int resource = 0; resource < ProcessLimitCount; ++resource) {
        const rlimit& cap = caps[resource];
        rlimit limit{};
        if (!readLimit(resource, limit) || (limit.rlim_cur <= cap.rlim_cur && limit.rlim_max <= cap.rlim_max))
            continue;
        limit = {std::min(limit.rlim_cur, cap.rlim_cur), std::min(limit.rlim_max, cap.rlim_max)};
        dprintfx(Debug::Steps, "%s: Setting process %s (%d) limit to %ld (soft) and %ld (hard).\n", InitTask,
                 labelOf(resource), resource, limit.rlim_cur, limit.rlim_max);
        if (setrlimit(systemResource(resource), &limit) != 0)
            dprintfx(Debug::Always, "%s: setrlimit64() failed for resource number = %d; errno=%d\n", InitTask, resource,
                     errno);
    }
}

void raiseNice(int increment)
{
    dprintfx(Debug::Progress, "%s: Incrementing nice value by %d\n", step_id, increment);
    errno = 0;
    if (nice(increment) == -1 && errno != 0)
        dprintfx(Debug::Always, "%s: Unable to nice(%d) : errno=%d\n", step_id, increment, errno);
}

// When memory runs out, the system is to end tasks before daemons.
void set_oom_adj(std::string_view score)
{
    FileDesc::open("/proc/self/oom_score_adj", O_WRONLY).writeAll(score.data(), score.size());
}

void requireOrExit(bool succeeded, int status)
{
    if (!succeeded)
        _exit(status);
}

} // namespace

void JobMgr::initChild(const StarterProcess& process)
{
    switch (process.type) {
    case StarterProcess::PROLOG:
    case StarterProcess::EPILOG:
        requireOrExit(setCorvalUid(), StarterProcess::StartupFailed);
        return setCorvalDir();
    case StarterProcess::UE_PROLOG:
        return initUserExit("void JobMgr::initUeProlog()");
    case StarterProcess::UE_EPILOG:
        return initUserExit("void JobMgr::initUeEpilog()");
    case StarterProcess::CHECK_PRIV:
        return initCheckPriv();
    case StarterProcess::MASTER_TASK:
        return initMasterTask();
    case StarterProcess::TASK:
        initTask();
        if (process.stdioToFiles) {
            enterInitialDirectory();
            setStdio(APPEND_FILE);
        }
        return;
    case StarterProcess::SSHD:
        umask(022);
        return requireOrExit(becomeUser(RootUid, 0, {}) && chdir("/") == 0, StarterProcess::StartupFailed);
    }
}

void JobMgr::startupFailure(const string& message)
{
    // The child socket is the owner's, and is not there yet for the prolog.
    const StarterSockets& sockets = theStarter().sockets();
    const bool asOwner = getuid() == credential().uid && !sockets.childUnixPath().empty();
    sendStartupFailure(asOwner ? sockets.childUnixPath() : sockets.startdUnixPath(), message);
    _exit(StarterProcess::StartupFailed);
}

void JobMgr::initUserExit(const char* function)
{
    requireOrExit(credential().setUserRgidEgid() == Credential::OKAY ||
                      failure("%s: setUserRgidEgid failed - exiting\n", function),
                  StarterProcess::CredentialsFailed);
    requireOrExit(credential().setGroups() == Credential::OKAY &&
                      credential().setProcessCredentials() == Credential::OKAY,
                  StarterProcess::CredentialsFailed);
}

void JobMgr::initCheckPriv()
{
    requireOrExit(credential().setGroups() == Credential::OKAY &&
                      credential().setProcessCredentials() == Credential::OKAY,
                  StarterProcess::CredentialsFailed);
    setUmask();
}

void JobMgr::initMasterTask()
{
    initTask();
    enterInitialDirectory();
    if (!vars().restartFromCkpt())
        setStdio(outputMode());
    else if (vars().isCheckpointable())
        setStdio(APPEND_FILE);
}

void JobMgr::initTask()
{
    const auto require = [this](Credential::return_code code, string message) {
        if (code == Credential::OKAY)
            return;
        credential().errorMsg(code, comp_name, message);
        startupFailure(message);
    };
    set_oom_adj("1000");
    setProcessLimits();
    require(credential().setGroups(), {});
    setUmask();
    const std::optional<ProcessLimits> limits = readLimits();
    require(credential().setProcessCredentials(), formatted("%s: Unable to set uid for user.\n", comp_name));
    if (qv_accessx(vars().initialDir, R_OK | X_OK) != 0)
        startupFailure(cannotChdir("initial working", vars().initialDir));
    if (limits)
        capLimits(*limits);
}

void JobMgr::setProcessLimits()
{
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    for (int resource = 0; resource < ProcessLimitCount; ++resource)
        setrlimit(systemResource(resource), &unlimited);
    if (credential().setLimitCredentials() != Credential::OKAY)
        dprintfx(Debug::Steps, "Unlimited process limits will be used as the default  for the user job step.\n");

    for (int resource = 0; resource < ProcessLimitCount; ++resource) {
        const ProcessLimit limit{(*vars().limits)[static_cast<LimitResource>(resource)]};
        if (string reason; !limit.set(step_id, comp_name, reason))
            startupFailure(formatted("%s: Unable to set %s limit for user.\n", comp_name, limit.label()) + reason);
    }
    raiseNice(theStarter().niceOfClass(vars().jobClass));
}

void JobMgr::setUmask() const
{
    constexpr std::string_view Letters = "RWXRWXRWX";
    mode_t mask = 0;
    for (int position = 0; position < std::min<int>(Letters.size(), the_step.umask.length()); ++position)
        if (the_step.umask[position] == Letters[position])
            mask |= S_IRUSR >> position;
    umask(mask);
}

void JobMgr::enterInitialDirectory()
{
    if (chdir(vars().initialDir.c_str()) != 0)
        startupFailure(cannotChdir("initial working", vars().initialDir));
}

void JobMgr::setStdio(trunc_flag trunc)
{
    // The starter's descriptors would count against the job's limit, and an open can block for long.
    Printer::disablePrint();
    close_range(STDERR_FILENO + 1, ~0U, 0);
    const int outputFlags = O_WRONLY | O_CREAT | trunc;
    openStd(STDIN_FILENO, vars().inputFile, O_RDONLY);
    openStd(STDOUT_FILENO, vars().outputFile, outputFlags);
    if (vars().errorFile == vars().outputFile)
        dup2(STDOUT_FILENO, STDERR_FILENO);
    else
        openStd(STDERR_FILENO, vars().errorFile, outputFlags);
}

void JobMgr::openStd(int fd, const string& name, int flags)
{
    const string path = pathIn(vars().initialDir, name);
    const FileDesc file = FileDesc::open(path.c_str(), flags, 0600);
    if (file && dup2(file.fd(), fd) >= 0)
        return;
    // In the words of the check before a fresh start, which a restart does without.
    string message = cannotOpenStream(StreamNames[fd], formatted("%s: %s (%d)", path.c_str(), errorText(errno), errno));
    credential().getSupplimentalMsg(comp_name, message);
    startupFailure(message);
}

} // namespace starter
