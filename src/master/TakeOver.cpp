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
#include <functional>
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
constexpr const char* KernelTimerSlack = "50000"; // nanoseconds, what the kernel gives the first process
constexpr const char* UnsetLoginUid = "4294967295";
// Not yet in every system's headers.
constexpr int GetMemoryDenyWriteExecute = 66;    // PR_GET_MDWE
constexpr int SpeculationL1dFlush = 2;           // PR_SPEC_L1D_FLUSH
constexpr int SetMemoryMerge = 67;               // PR_SET_MEMORY_MERGE
constexpr int GetMemoryMerge = 68;               // PR_GET_MEMORY_MERGE
constexpr long HugePagesUnlessAdvised = 1 << 1;  // PR_THP_DISABLE_EXCEPT_ADVISED
constexpr unsigned long ClampUtilization = 0x60; // SCHED_FLAG_UTIL_CLAMP

// What sched_getattr and sched_setattr take.
struct SchedulingAttributes {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime, sched_deadline, sched_period;
    uint32_t sched_util_min, sched_util_max;
};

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

// A value that the kernel shows of a process, as text, or nothing where this kernel shows none.
using Shown = std::optional<string>;

constexpr pid_t Self = 0;

string procFile(pid_t process, const char* file)
{
    return process == Self ? formatted("/proc/self/%s", file) : formatted("/proc/%d/%s", int(process), file);
}

Shown shownIn(pid_t process, const char* file)
{
    const std::optional<string> text = readFile(procFile(process, file));
    return text ? Shown(stripped(*text)) : std::nullopt;
}

// What the first process shows in the file, or what the kernel gives a process that never set it where the first
// process is hidden.
Shown shownIn(pid_t process, const char* file, const char* fallback)
{
    const Shown shown = shownIn(process, file);
    return shown || process == Self ? shown : Shown(fallback);
}

// What a process is told of itself, where a negative answer is a question that this kernel does not know.
Shown answered(long answer)
{
    return answer >= 0 ? Shown(string(answer)) : std::nullopt;
}

// What only a process may ask the kernel of itself: the first process is taken to have what the kernel gives a
// process that never asked for another.
Shown askedOfItself(pid_t process, long kernelDefault, long (*ask)())
{
    return process == Self ? answered(ask()) : Shown(string(kernelDefault));
}

std::optional<std::map<string, string>> statusOf(pid_t process)
{
    const std::optional<string> text = readFile(procFile(process, "status"));
    if (!text)
        return std::nullopt;
    std::map<string, string> lines;
    for (const string& line : linesOf(*text))
        if (const int colon = line.find(':'); colon > 0)
            lines[line.substr(0, colon)] = stripped(line.substr(colon + 1));
    return lines;
}

Shown statusLine(pid_t process, const char* line)
{
    const auto status = statusOf(process);
    return status && status->contains(line) ? Shown(status->at(line)) : std::nullopt;
}

bool showSelf(const char* file, const string& value)
{
    FileDesc own = FileDesc::open(procFile(Self, file).c_str(), O_WRONLY);
    const string text = value + '\n';
    return own && own.writeAll(text.c_str(), text.length());
}

long number(const string& text, int base = 10)
{
    return strtol(text.c_str(), nullptr, base);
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

Shown limitOf(pid_t process, int resource)
{
    rlimit limit{};
    if (prlimit(process, static_cast<__rlimit_resource>(resource), nullptr, &limit) != 0)
        return std::nullopt;
    return formatted("%llu %llu", static_cast<unsigned long long>(limit.rlim_cur),
                     static_cast<unsigned long long>(limit.rlim_max));
}

bool takeLimit(int resource)
{
    const auto which = static_cast<__rlimit_resource>(resource);
    rlimit machine{};
    return prlimit(FirstProcess, which, nullptr, &machine) == 0 && prlimit(Self, which, &machine, nullptr) == 0;
}

bool schedulingOf(pid_t process, SchedulingAttributes& attributes)
{
    attributes = SchedulingAttributes{};
    return syscall(SYS_sched_getattr, process, &attributes, sizeof attributes, 0) == 0;
}

Shown schedulingOf(pid_t process)
{
    SchedulingAttributes attributes;
    if (!schedulingOf(process, attributes))
        return std::nullopt;
    return formatted(
        "policy %u flags %llu nice %d priority %u slice or runtime %llu deadline %llu period %llu "
        "utilization %u to %u",
        attributes.sched_policy, static_cast<unsigned long long>(attributes.sched_flags), attributes.sched_nice,
        attributes.sched_priority, static_cast<unsigned long long>(attributes.sched_runtime),
        static_cast<unsigned long long>(attributes.sched_deadline),
        static_cast<unsigned long long>(attributes.sched_period), attributes.sched_util_min, attributes.sched_util_max);
}

// A slice that the first process chose is given as the same number; one that it did not is left to the kernel, which
// then keeps it in step with the number of processors.
bool takeScheduling()
{
    SchedulingAttributes first, own;
    if (!schedulingOf(FirstProcess, first))
        return false;
    const bool fair =
        first.sched_policy != SCHED_FIFO && first.sched_policy != SCHED_RR && first.sched_policy != SCHED_DEADLINE;
    SchedulingAttributes wanted = first;
    wanted.size = sizeof wanted;
    wanted.sched_flags &= ~ClampUtilization;
    if (!schedulingOf(Self, own))
        return false;
    if (own.sched_util_min != first.sched_util_min || own.sched_util_max != first.sched_util_max)
        wanted.sched_flags |= ClampUtilization;
    if (fair)
        wanted.sched_runtime = 0;
    if (syscall(SYS_sched_setattr, Self, &wanted, 0) != 0)
        return false;
    if (!fair || (schedulingOf(Self, own) && own.sched_runtime == first.sched_runtime))
        return true;
    wanted.sched_flags &= ~ClampUtilization;
    wanted.sched_runtime = first.sched_runtime;
    return syscall(SYS_sched_setattr, Self, &wanted, 0) == 0;
}

Shown processorsOf(pid_t process)
{
    cpu_set_t processors;
    if (sched_getaffinity(process, sizeof processors, &processors) != 0)
        return std::nullopt;
    Strings numbers;
    for (int processor = 0; processor < CPU_SETSIZE; ++processor)
        if (CPU_ISSET(processor, &processors))
            numbers.push_back(string(long(processor)));
    return join(numbers, ",");
}

bool takeProcessors()
{
    cpu_set_t processors;
    return sched_getaffinity(FirstProcess, sizeof processors, &processors) == 0 &&
           sched_setaffinity(Self, sizeof processors, &processors) == 0;
}

Shown ioPriorityOf(pid_t process)
{
    return answered(syscall(SYS_ioprio_get, IoprioWhoProcess, process));
}

// Each control as the first process shows it in words, where the kernel leaves it to the process. The flush of the
// L1 data cache the status does not show, and its default is off.
struct Speculation {
    int control;
    const char* line;
    const char* name;
};

constexpr Speculation SpeculationControls[] = {
    {PR_SPEC_STORE_BYPASS, "Speculation_Store_Bypass", "speculation control of store bypass"},
    {PR_SPEC_INDIRECT_BRANCH, "SpeculationIndirectBranch", "speculation control of indirect branches"},
    {SpeculationL1dFlush, nullptr, "speculation control of L1 data cache flushes"},
};

Shown speculationOf(pid_t process, const Speculation& speculation)
{
    if (process == Self) {
        const int state = prctl(PR_GET_SPECULATION_CTRL, speculation.control, 0, 0, 0);
        return state >= 0 && (state & PR_SPEC_PRCTL) ? answered(state & ~PR_SPEC_PRCTL) : std::nullopt;
    }
    const Shown words = speculation.line ? statusLine(process, speculation.line) : std::nullopt;
    const auto shows = [&](std::string_view word) { return words && words->contains(word); };
    return string(long(shows("force")                            ? PR_SPEC_FORCE_DISABLE
                       : shows("mitigated") || shows("disabled") ? PR_SPEC_DISABLE
                       : speculation.line                        ? PR_SPEC_ENABLE
                                                                 : PR_SPEC_DISABLE));
}

bool takeSpeculation(const Speculation& speculation, const string& first)
{
    const int state = prctl(PR_GET_SPECULATION_CTRL, speculation.control, 0, 0, 0);
    if (state >= 0 && (state & PR_SPEC_FORCE_DISABLE)) {
        errno = EPERM;
        return false;
    }
    return prctl(PR_SET_SPECULATION_CTRL, speculation.control, number(first), 0, 0) == 0;
}

Shown mergesAllPages(pid_t process)
{
    if (process == Self)
        return answered(prctl(GetMemoryMerge, 0, 0, 0, 0));
    const std::optional<string> text = readFile(procFile(process, "ksm_stat"));
    return text && text->contains("ksm_merge_any: yes") ? "1" : "0";
}

// Whether transparent huge pages are off, as a process asks it of itself: 0 on, 1 off, 3 off but where a program
// advises them. Of another process the kernel shows only whether they are off altogether.
Shown hugePagesDisabledOf(pid_t process)
{
    if (process == Self)
        return answered(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0));
    return string(long(statusLine(process, "THP_enabled") == "0"));
}

bool takeHugePagesDisabled(const string& first)
{
    const long disabled = number(first);
    return prctl(PR_SET_THP_DISABLE, disabled & 1, disabled & HugePagesUnlessAdvised, 0, 0) == 0;
}

// The kernel shows the first process's policy only among the flags of its stat.
Shown machineCheckKillOf(pid_t process)
{
    if (process == Self)
        return answered(prctl(PR_MCE_KILL_GET, 0, 0, 0, 0));
    constexpr unsigned long OwnPolicy = 0x80, EarlyKill = 0x08000000; // PF_MCE_PROCESS, PF_MCE_EARLY
    constexpr size_t FlagsField = 6;                                  // of /proc/PID/stat after the name
    const std::optional<string> stat = readFile(procFile(process, "stat"));
    const Strings fields = stat ? split(stat->substr(stat->rfind(')') + 1)) : Strings();
    if (fields.size() <= FlagsField)
        return string(long(PR_MCE_KILL_DEFAULT));
    const unsigned long flags = strtoul(fields[FlagsField].c_str(), nullptr, 10);
    return string(long(!(flags & OwnPolicy)  ? PR_MCE_KILL_DEFAULT
                       : (flags & EarlyKill) ? PR_MCE_KILL_EARLY
                                             : PR_MCE_KILL_LATE));
}

bool takeMachineCheckKill(const string& first)
{
    const long policy = number(first);
    return (policy == PR_MCE_KILL_DEFAULT ? prctl(PR_MCE_KILL, PR_MCE_KILL_CLEAR, 0, 0, 0)
                                          : prctl(PR_MCE_KILL, PR_MCE_KILL_SET, policy, 0, 0)) == 0;
}

// What a process inherits across an exec and the kernel shows of it as one value, read of the first process and of
// the master itself, and how the master takes the first process's; there is no way to take it where no process may
// take it back once it is set.
struct Attribute {
    string name;
    std::function<Shown(pid_t process)> shows;
    std::function<bool(const string& firsts)> take;
};

// In the order in which they are taken: the limits before the scheduling that they bound, the scheduling before the
// I/O priority that follows from it unless it is set.
std::vector<Attribute> inheritedAttributes()
{
    std::vector<Attribute> attributes{
        {"memory-deny-write-execute",
         [](pid_t process) {
             return askedOfItself(process, 0, [] { return long(prctl(GetMemoryDenyWriteExecute, 0, 0, 0, 0)); });
         },
         nullptr},
    };
    for (const auto& [resource, name] : Limits)
        attributes.push_back({formatted("hard limit of %s", name),
                              [resource](pid_t process) { return limitOf(process, resource); },
                              [resource](const string&) { return takeLimit(resource); }});
    attributes.insert(
        attributes.end(),
        {
            {"scheduling attributes", [](pid_t process) { return schedulingOf(process); },
             [](const string&) { return takeScheduling(); }},
            {"CPU affinity", processorsOf, [](const string&) { return takeProcessors(); }},
            {"I/O priority", ioPriorityOf,
             [](const string& first) { return syscall(SYS_ioprio_set, IoprioWhoProcess, Self, number(first)) == 0; }},
            {"OOM score adjustment", [](pid_t process) { return shownIn(process, "oom_score_adj", "0"); },
             [](const string& first) { return showSelf("oom_score_adj", first); }},
            {"timer slack", [](pid_t process) { return shownIn(process, "timerslack_ns", KernelTimerSlack); },
             [](const string& first) { return prctl(PR_SET_TIMERSLACK, number(first)) == 0; }},
            {"execution domain", [](pid_t process) { return shownIn(process, "personality", "00000000"); },
             [](const string& first) { return personality(number(first, 16)) != -1; }},
            {"transparent huge pages", hugePagesDisabledOf, takeHugePagesDisabled},
        });
    for (const Speculation& speculation : SpeculationControls)
        attributes.push_back({speculation.name,
                              [&speculation](pid_t process) { return speculationOf(process, speculation); },
                              [&speculation](const string& first) { return takeSpeculation(speculation, first); }});
    attributes.insert(
        attributes.end(),
        {
            {"NUMA memory policy",
             [](pid_t process) {
                 return askedOfItself(process, MPOL_DEFAULT, [] {
                     int mode = 0;
                     return syscall(SYS_get_mempolicy, &mode, nullptr, 0, nullptr, 0) == 0 ? long(mode) : -1L;
                 });
             },
             [](const string&) { return syscall(SYS_set_mempolicy, MPOL_DEFAULT, nullptr, 0) == 0; }},
            {"core dump filter", [](pid_t process) { return shownIn(process, "coredump_filter"); },
             [](const string& first) { return showSelf("coredump_filter", "0x" + first); }},
            {"merging of all pages with the same content", mergesAllPages,
             [](const string& first) { return prctl(SetMemoryMerge, number(first), 0, 0, 0) == 0; }},
            {"machine-check kill policy", machineCheckKillOf, takeMachineCheckKill},
            {"child subreaper",
             [](pid_t process) {
                 return askedOfItself(process, 0, [] {
                     int subreaper = 0;
                     return prctl(PR_GET_CHILD_SUBREAPER, &subreaper, 0, 0, 0) == 0 ? long(subreaper) : -1L;
                 });
             },
             [](const string&) { return prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0) == 0; }},
            // The audit login user and session of the caller's login would mark everything that the daemons do as
            // hers. A login user that the first process has is given back with a session of its own.
            {"audit login user", [](pid_t process) { return shownIn(process, "loginuid", UnsetLoginUid); },
             [](const string& first) { return showSelf("loginuid", first); }},
        });
    return attributes;
}

// Each attribute that this kernel shows of the master and differs from the first process's is taken, and must then
// be the first process's; one that no process may take back, or that the first process hides, is refused.
Failure takeAttributes()
{
    for (const Attribute& attribute : inheritedAttributes()) {
        const Shown own = attribute.shows(Self);
        if (!own)
            continue;
        const Shown first = attribute.shows(FirstProcess);
        if (own == first)
            continue;
        if (!first || !attribute.take)
            return unlessUndone(false, attribute.name);
        if (!attribute.take(*first))
            return attribute.name;
        if (attribute.shows(Self) != first)
            return unlessUndone(false, attribute.name);
    }
    return {};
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
    const auto own = statusOf(Self), first = statusOf(FirstProcess);
    if (!own || !first)
        return "process status";
    for (const auto& [line, value] : *first)
        if (!isOwn(line) && (!own->contains(line) || own->at(line) != value))
            return unlessUndone(false, line);
    return {};
}

enum Whose { EveryCallers, RootsToKeep };

// Everything else that a process inherits across an exec, in the order in which it is taken over: the groups before
// the attributes that they bound. Of root the master keeps what is marked root's to keep.
struct Inherited {
    Whose whose;
    Failure (*take)();
};

constexpr Inherited Inheritance[] = {
    {EveryCallers, takeUmask},      {EveryCallers, takeDescriptors},   {EveryCallers, takeSignals},
    {EveryCallers, takeTimers},     {EveryCallers, takeFolder},        {EveryCallers, takeSessionKeyring},
    {RootsToKeep, takeEnvironment}, {EveryCallers, addSearchPath},     {RootsToKeep, takeControlGroups},
    {RootsToKeep, takeAttributes},  {RootsToKeep, sameAsFirstProcess},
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
