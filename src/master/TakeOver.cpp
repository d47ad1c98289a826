// What the set-user-id master keeps of the process that started it.
#include "master/TakeOver.h"

#include "fwork/Mailer.h"
#include "master/AdminMail.h"
#include "master/Master.h"
#include "master/Traced.h"
#include "thread/Signals.h"
#include "util/Files.h"
#include "util/QvError.h"
#include "util/UserId.h"

#include <array>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <sched.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace master {

namespace {

constexpr const char* DefaultPath = "PATH=/bin:/usr/bin:/usr/ucb:/etc:/usr/etc";
constexpr pid_t FirstProcess = 1;
constexpr int IoprioWhoProcess = 1;
// A build that looks for faults keeps where its reports go. Such a build is never installed.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* SanitizerVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"};
#else
constexpr std::array<const char*, 0> SanitizerVariables{};
#endif
constexpr unsigned long KernelTimerSlack = 50000; // nanoseconds, what the kernel gives the first process

// What could not be given back, or nothing. Failures leave errno.
using Failure = std::optional<string>;

[[noreturn]] void refuseToStart(const string& what)
{
    dprintfx(Debug::Error, "%1$s: The machine's %2$s cannot be restored: %3$s. Corvalle has NOT been started.\n",
             MasterName, what.c_str(), errorText(errno));
    NetProcess::exitNow(1);
}

Failure unless(bool done, string what)
{
    return done ? Failure() : Failure(std::move(what));
}

// A number that the kernel shows of the first process, or the fallback where the first process is hidden.
long firstProcessShows(const char* file, long fallback, int base = 10)
{
    const std::optional<string> text = readFile(formatted("/proc/%d/%s", FirstProcess, file));
    if (!text)
        return fallback;
    char* end = nullptr;
    const long value = strtol(text->c_str(), &end, base);
    return end != text->c_str() ? value : fallback;
}

bool showSelf(const char* file, long value)
{
    FileDesc own = FileDesc::open(formatted("/proc/self/%s", file).c_str(), O_WRONLY);
    const string text = string(value) + '\n';
    return own && own.writeAll(text.c_str(), text.length());
}

bool isRoot(uid_t caller)
{
    return caller == RootUid;
}

bool isAdministrator(uid_t caller)
try {
    return QvConfig::readSettings().mayAdminister(caller);
} catch (const QvError&) {
    return false;
}

Failure takeUmask()
{
    umask(022);
    return {};
}

Failure takeDescriptors()
{
    closefrom(STDERR_FILENO + 1);
    return {};
}

// An ignored SIGCHLD would take the daemons' ends from the master; a signal left pending would reach it later.
Failure takeSignals()
{
    for (int signal = 1; signal < NSIG; ++signal)
        ::signal(signal, SIG_IGN);
    Signals::restoreDefaults();
    Signals::ignore(SIGPIPE);
    return {};
}

// An alarm outlives the exec, and its signal would end the master whenever the caller chose.
Failure takeTimers()
{
    const itimerval none{};
    for (const int timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF})
        if (setitimer(timer, &none, nullptr) != 0)
            return "interval timers";
    return {};
}

// Before anything is read: who administers is known only from files whose names may be relative.
Failure takeFolder()
{
    return unless(chdir("/") == 0, "working folder /");
}

// A caller other than root leaves a fixed environment: the variables that the master reads, and those that choose
// a program or a library for it, its daemons, the database driver or the administrator's .qvrc, are root's to give.
Failure takeEnvironment()
{
    std::vector<std::pair<const char*, string>> kept;
    for (const char* name : SanitizerVariables)
        if (const char* value = getenv(name))
            kept.emplace_back(name, value);
    clearenv();
    for (const auto& [name, value] : kept)
        setenv(name, value.c_str(), true);
    return {};
}

Failure addSearchPath()
{
    const Traced traced("Master::init_environ");
    const auto isPath = [](const char* entry) { return strncmp(entry, "PATH", 4) == 0; };
    char** entry = environ;
    while (entry && *entry && !isPath(*entry))
        ++entry;
    if (!entry || !*entry)
        putenv(const_cast<char*>(DefaultPath));
    dprintfx(Debug::Progress, "New environment\n");
    for (entry = environ; entry && *entry; ++entry)
        dprintfx(Debug::Progress, "%s\n", *entry);
    return {};
}

constexpr std::pair<int, const char*> Limits[] = {
    {RLIMIT_CPU, "cpu time"},
    {RLIMIT_FSIZE, "file size"},
    {RLIMIT_DATA, "data size"},
    {RLIMIT_STACK, "stack size"},
    {RLIMIT_CORE, "core file size"},
    {RLIMIT_RSS, "resident set size"},
    {RLIMIT_NPROC, "processes"},
    {RLIMIT_NOFILE, "open files"},
    {RLIMIT_MEMLOCK, "locked memory"},
    {RLIMIT_AS, "address space"},
    {RLIMIT_LOCKS, "file locks"},
    {RLIMIT_SIGPENDING, "pending signals"},
    {RLIMIT_MSGQUEUE, "message queues"},
    {RLIMIT_NICE, "nice priority"},
    {RLIMIT_RTPRIO, "real-time priority"},
    {RLIMIT_RTTIME, "real-time timeout"},
};
static_assert(std::size(Limits) == RLIM_NLIMITS);

// The caller's limits would reach every daemon, which would then fail to write its files or to take its callers.
// Where root may not raise a hard limit again, the master does not start with less than the machine gives.
Failure takeLimits()
{
    for (const auto& [resource, name] : Limits) {
        const auto which = static_cast<__rlimit_resource>(resource);
        rlimit machine{}, own{};
        const string what = formatted("hard limit of %s", name);
        if (prlimit(FirstProcess, which, nullptr, &machine) != 0 || prlimit(0, which, nullptr, &own) != 0)
            return what;
        if ((machine.rlim_cur != own.rlim_cur || machine.rlim_max != own.rlim_max) &&
            prlimit(0, which, &machine, nullptr) != 0)
            return what;
    }
    return {};
}

// The caller's scheduling would slow the master's heartbeats, or hand it first to the killer of a full memory.
Failure takePolicy()
{
    sched_param parameters{};
    const int policy = sched_getscheduler(FirstProcess);
    return unless(policy >= 0 && sched_getparam(FirstProcess, &parameters) == 0 &&
                      sched_setscheduler(0, policy, &parameters) == 0,
                  "scheduling policy");
}

Failure takeNice()
{
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, FirstProcess);
    return unless(errno == 0 && setpriority(PRIO_PROCESS, 0, nice) == 0, "nice value");
}

Failure takeAffinity()
{
    cpu_set_t processors;
    return unless(sched_getaffinity(FirstProcess, sizeof processors, &processors) == 0 &&
                      sched_setaffinity(0, sizeof processors, &processors) == 0,
                  "CPU affinity");
}

Failure takeIoPriority()
{
    const long priority = syscall(SYS_ioprio_get, IoprioWhoProcess, FirstProcess);
    return unless(priority >= 0 && syscall(SYS_ioprio_set, IoprioWhoProcess, 0, priority) == 0, "I/O priority");
}

Failure takeOomScore()
{
    return unless(showSelf("oom_score_adj", firstProcessShows("oom_score_adj", 0)), "OOM score adjustment");
}

Failure takeTimerSlack()
{
    const long slack = firstProcessShows("timerslack_ns", KernelTimerSlack);
    return unless(prctl(PR_SET_TIMERSLACK, slack > 0 ? slack : KernelTimerSlack) == 0, "timer slack");
}

Failure takePersonality()
{
    return unless(personality(firstProcessShows("personality", PER_LINUX, 16)) != -1, "execution domain");
}

enum Whose { EveryCallers, RootsToKeep };

// Everything else that a process inherits across an exec, in the order in which it is taken over: the limits before
// the scheduling that they bound. Of root the master keeps what is marked root's to keep.
struct Inherited {
    Whose whose;
    Failure (*take)();
};

constexpr Inherited Inheritance[] = {
    {EveryCallers, takeUmask},     {EveryCallers, takeDescriptors}, {EveryCallers, takeSignals},
    {EveryCallers, takeTimers},    {EveryCallers, takeFolder},      {RootsToKeep, takeEnvironment},
    {EveryCallers, addSearchPath}, {RootsToKeep, takeLimits},       {RootsToKeep, takePolicy},
    {RootsToKeep, takeNice},       {RootsToKeep, takeAffinity},     {RootsToKeep, takeIoPriority},
    {RootsToKeep, takeOomScore},   {RootsToKeep, takeTimerSlack},   {RootsToKeep, takePersonality},
};

} // namespace

bool takeOverFromCaller(const char* program)
{
    const uid_t caller = getuid();
    if (setresuid(RootUid, RootUid, RootUid) != 0 || setresgid(0, 0, 0) != 0 || setgroups(0, nullptr) != 0) {
        dprintfx(Debug::Error, "The %s binary must be owned by root and have its set-user-id bit set.\n", MasterName);
        OXRErrorLog(StartupErrorLog, "%s owner must be root, and set-user-id bit set. Exiting.", program);
        NetProcess::exitNow(1);
    }
    for (const Inherited& inherited : Inheritance)
        if (inherited.whose == EveryCallers || !isRoot(caller))
            if (const Failure failure = inherited.take())
                refuseToStart(*failure);
    return isRoot(caller) || isAdministrator(caller);
}

} // namespace master
