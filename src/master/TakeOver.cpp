// What the set-user-id master keeps of the process that started it.
#include "master/TakeOver.h"

#include "fwork/Mailer.h"
#include "master/AdminMail.h"
#include "master/ControlGroups.h"
#include "master/Master.h"
#include "master/Traced.h"
#include "thread/Signals.h"
#include "util/Files.h"
#include "util/QvError.h"
#include "util/Text.h"
#include "util/UserId.h"

#include <array>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <map>
#include <numaif.h>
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
constexpr const char* UnsetLoginUid = "4294967295";
// Not yet in every system's headers.
constexpr int GetMemoryDenyWriteExecute = 66; // PR_GET_MDWE
constexpr int SpeculationL1dFlush = 2;        // PR_SPEC_L1D_FLUSH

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

// What no process may take back once it is set.
Failure unlessUndone(bool unset, string what)
{
    errno = EPERM;
    return unless(unset, std::move(what));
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

// The lines of /proc/PID/status, by name.
std::optional<std::map<string, string>> statusOf(const string& process)
{
    const std::optional<string> text = readFile(formatted("/proc/%s/status", process.c_str()));
    if (!text)
        return std::nullopt;
    std::map<string, string> lines;
    for (const string& line : linesOf(*text))
        if (const int colon = line.find(':'); colon > 0)
            lines[line.substr(0, colon)] = line.substr(colon + 1);
    return lines;
}

std::optional<std::map<string, string>> firstProcessStatus()
{
    return statusOf(string(long(FirstProcess)));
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

// The kernel shows the environment that the master was given, what the loader took away of it too, for as long as the
// master runs, unless it is wiped. Nothing points there once the environment is cleared.
void wipeGivenEnvironment()
{
    constexpr size_t EnvironmentStart = 47, EnvironmentEnd = 48; // fields of /proc/self/stat after the name
    const std::optional<string> stat = readFile("/proc/self/stat");
    const Strings fields = stat ? split(stat->substr(stat->rfind(')') + 1)) : Strings();
    if (fields.size() <= EnvironmentEnd)
        return;
    const auto address = [&](size_t field) {
        return reinterpret_cast<char*>(strtoul(fields[field].c_str(), nullptr, 10));
    };
    if (char* start = address(EnvironmentStart), *end = address(EnvironmentEnd); start && start < end)
        explicit_bzero(start, end - start);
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
    wipeGivenEnvironment();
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

// A new session keyring, so that no daemon, and no step that a daemon starts, holds the keys of the caller's session.
Failure takeSessionKeyring()
{
    return unless(joinNewSessionKeyring(), "session keyring");
}

Failure takeControlGroups()
{
    return enterFirstProcessGroups();
}

Failure takeMemoryDenyWriteExecute()
{
    return unlessUndone(prctl(GetMemoryDenyWriteExecute, 0, 0, 0, 0) <= 0, "memory-deny-write-execute");
}

Failure takeHugePages()
{
    const std::optional<std::map<string, string>> first = firstProcessStatus();
    const bool disabled = first && first->contains("THP_enabled") && split(first->at("THP_enabled")) == Strings{"0"};
    return unless(prctl(PR_SET_THP_DISABLE, disabled, 0, 0, 0) == 0, "transparent huge pages");
}

// Each control as the first process has it, where the kernel leaves it to the process. The status shows the first
// process's controls in words; the flush of the L1 data cache it does not show, and its default is off.
Failure takeSpeculation()
{
    constexpr struct {
        int control;
        const char* line;
        const char* name;
    } Controls[] = {
        {PR_SPEC_STORE_BYPASS, "Speculation_Store_Bypass", "speculation control of store bypass"},
        {PR_SPEC_INDIRECT_BRANCH, "SpeculationIndirectBranch", "speculation control of indirect branches"},
        {SpeculationL1dFlush, nullptr, "speculation control of L1 data cache flushes"},
    };
    const std::optional<std::map<string, string>> first = firstProcessStatus();
    const auto firstShows = [&](const char* line, std::string_view word) {
        return line && first && first->contains(line) && first->at(line).contains(word);
    };
    for (const auto& [control, line, name] : Controls) {
        const int state = prctl(PR_GET_SPECULATION_CTRL, control, 0, 0, 0);
        if (state < 0 || !(state & PR_SPEC_PRCTL))
            continue;
        const int wanted = firstShows(line, "force")                                       ? PR_SPEC_FORCE_DISABLE
                           : firstShows(line, "mitigated") || firstShows(line, "disabled") ? PR_SPEC_DISABLE
                           : line                                                          ? PR_SPEC_ENABLE
                                                                                           : PR_SPEC_DISABLE;
        const int own = state & ~PR_SPEC_PRCTL;
        if (own == wanted)
            continue;
        if (own & PR_SPEC_FORCE_DISABLE)
            return unlessUndone(false, name);
        if (prctl(PR_SET_SPECULATION_CTRL, control, wanted, 0, 0) != 0)
            return name;
    }
    return {};
}

Failure takeMemoryPolicy()
{
    return unless(syscall(SYS_set_mempolicy, MPOL_DEFAULT, nullptr, 0) == 0 || errno == ENOSYS, "NUMA memory policy");
}

// The audit login user and session of the caller's login would mark everything that the daemons do as hers. A login
// user that the first process has is given back with a session of its own.
Failure takeAuditSession()
{
    const std::optional<string> own = readFile("/proc/self/loginuid");
    const string first = readFile(formatted("/proc/%d/loginuid", FirstProcess)).value_or(UnsetLoginUid);
    return unless(!own || *own == first || showSelf("loginuid", strtol(first.c_str(), nullptr, 10)),
                  "audit login user");
}

// The last check, so that nothing that a process inherits escapes for want of its own step above: every line that the
// kernel shows of the first process, but those that tell who and where either process is, what it holds and counts
// now, and what the master sets for itself whoever started it (its name, umask and signals).
Failure sameAsFirstProcess()
{
    constexpr std::string_view OwnLines = "Name Umask State Tgid Ngid Pid PPid TracerPid Uid Gid FDSize Groups NStgid "
                                          "NSpid NSpgid NSsid Threads SigQ SigPnd ShdPnd SigBlk SigIgn SigCgt "
                                          "CoreDumping Kthread voluntary_ctxt_switches nonvoluntary_ctxt_switches";
    const auto isOwn = [&](const string& line) {
        return contains(split(OwnLines), line) || line.starts_with("Vm") || line.starts_with("Rss") ||
               line.starts_with("Hugetlb");
    };
    const auto own = statusOf("self"), first = firstProcessStatus();
    if (!own || !first)
        return "process status";
    for (const auto& [line, value] : *first)
        if (!isOwn(line) && (!own->contains(line) || own->at(line) != value))
            return unlessUndone(false, line);
    return {};
}

enum Whose { EveryCallers, RootsToKeep };

// Everything else that a process inherits across an exec, in the order in which it is taken over: the limits before
// the scheduling that they bound. Of root the master keeps what is marked root's to keep.
struct Inherited {
    Whose whose;
    Failure (*take)();
};

constexpr Inherited Inheritance[] = {
    {EveryCallers, takeUmask},        {EveryCallers, takeDescriptors},   {EveryCallers, takeSignals},
    {EveryCallers, takeTimers},       {EveryCallers, takeFolder},        {EveryCallers, takeSessionKeyring},
    {RootsToKeep, takeEnvironment},   {EveryCallers, addSearchPath},     {RootsToKeep, takeMemoryDenyWriteExecute},
    {RootsToKeep, takeControlGroups}, {RootsToKeep, takeLimits},         {RootsToKeep, takePolicy},
    {RootsToKeep, takeNice},          {RootsToKeep, takeAffinity},       {RootsToKeep, takeIoPriority},
    {RootsToKeep, takeOomScore},      {RootsToKeep, takeTimerSlack},     {RootsToKeep, takePersonality},
    {RootsToKeep, takeHugePages},     {RootsToKeep, takeSpeculation},    {RootsToKeep, takeMemoryPolicy},
    {RootsToKeep, takeAuditSession},  {RootsToKeep, sameAsFirstProcess},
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
