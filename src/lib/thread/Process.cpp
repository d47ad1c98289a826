// Starting, signalling and reaping children.
#include "thread/Process.h"

#include "thread/Dispatcher.h"
#include "thread/Locks.h"
#include "thread/Signals.h"
#include "util/Files.h"
#include "util/UserId.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int StandardDescriptors = 3;
constexpr long PollInterval = Second / 10;

bool setUpDescriptors(const int (&wanted)[StandardDescriptors])
{
    // Copies above the standard three first, so that placing one cannot close another's source.
    int sources[StandardDescriptors];
    for (int target = 0; target < StandardDescriptors; ++target) {
        if (wanted[target] == ProcessArgs::Inherit)
            continue;
        const int source = wanted[target] == ProcessArgs::Null ? open("/dev/null", O_RDWR | O_CLOEXEC) : wanted[target];
        if (source < 0 || (sources[target] = fcntl(source, F_DUPFD_CLOEXEC, StandardDescriptors)) < 0)
            return false;
    }
    for (int target = 0; target < StandardDescriptors; ++target)
        if (wanted[target] != ProcessArgs::Inherit && dup2(sources[target], target) < 0)
            return false;
    return true;
}

// A file in memory: unlike a pipe, it never makes the writer wait for the reader.
FileDesc fileHolding(const string& text)
{
    FileDesc file(memfd_create("input", MFD_CLOEXEC));
    if (!file.writeAll(text.c_str(), text.length()) || lseek(file.fd(), 0, SEEK_SET) < 0)
        file.close();
    return file;
}

// Children that whoever started the program left ignored would be reaped by the kernel: their ends would be lost, and
// their ids free for another process while this one still signals them.
void heedChildren()
{
    struct sigaction current {};
    if (sigaction(SIGCHLD, nullptr, &current) == 0 &&
        (current.sa_handler == SIG_IGN || (current.sa_flags & SA_NOCLDWAIT)))
        signal(SIGCHLD, SIG_DFL);
}

// What a child has done so far, as the kernel counts it. What it does not show stays 0.
struct Progress {
    long long ran = 0;            // nanoseconds on a processor
    long long waited = 0;         // nanoseconds ready to run while others ran, counted once it runs again
    unsigned long long pages = 0; // brought in by faults, or read or written
    bool ready = false;           // running or waiting to, now

    static Progress of(pid_t child)
    {
        Progress done;
        if (clockid_t clock; clock_getcpuclockid(child, &clock) == 0)
            if (timespec used{}; clock_gettime(clock, &used) == 0)
                done.ran = used.tv_sec * 1000000000LL + used.tv_nsec;
        const auto shown = [&](const char* file) { return readFile(formatted("/proc/%d/%s", int(child), file)); };
        if (const std::optional<string> times = shown("schedstat")) {
            const Strings fields = split(*times);
            if (fields.size() >= 2)
                done.waited = std::atoll(fields[1].c_str());
        }
        // The state and the minor and major faults, after the name, which may hold blanks.
        constexpr size_t State = 0, MinorFaults = 7, MajorFaults = 9;
        if (const std::optional<string> stat = shown("stat")) {
            const Strings fields = split(stat->substr(stat->rfind(')') + 1));
            if (fields.size() > MajorFaults) {
                done.ready = fields[State] == "R";
                done.pages = std::strtoull(fields[MinorFaults].c_str(), nullptr, 10) +
                             std::strtoull(fields[MajorFaults].c_str(), nullptr, 10);
            }
        }
        if (const std::optional<string> transfers = shown("io"))
            for (const string& line : split(*transfers, "\n"))
                if (line.starts_with("rchar:") || line.starts_with("wchar:"))
                    done.pages += std::strtoull(line.c_str() + 6, nullptr, 10) / 4096;
        return done;
    }
};

// Judges a child by what it has done whenever it is looked at.
class Judge {
public:
    explicit Judge(ChildLimits limits) : _limits(limits) {}

    ChildResult::Limit passed(pid_t child)
    {
        const auto now = std::chrono::steady_clock::now();
        const Progress done = Progress::of(child);
        if (done.pages != _lastPage.pages) {
            _lastPage = done;
            _lastPageAt = now;
        }
        // Since its last page, the time in which it neither ran nor waited to.
        const long long standing = std::chrono::duration_cast<std::chrono::nanoseconds>(now - _lastPageAt).count() -
                                   (done.ran - _lastPage.ran) - (done.waited - _lastPage.waited);
        if (done.ran > _limits.processorTime * 1000000LL)
            return ChildResult::Limit::ProcessorTime;
        if (!done.ready && standing > _limits.standstill * 1000000LL)
            return ChildResult::Limit::Standstill;
        return ChildResult::Limit::None;
    }

private:
    const ChildLimits _limits;
    Progress _lastPage;
    std::chrono::steady_clock::time_point _lastPageAt = std::chrono::steady_clock::now();
};

} // namespace

ArgumentVector::ArgumentVector(const Strings& texts)
{
    for (const string& text : texts)
        _pointers.push_back(const_cast<char*>(text.c_str()));
    _pointers.push_back(nullptr);
}

ProcessArgs ProcessArgs::of(Strings words)
{
    string program = words.empty() ? string() : words.front();
    return {._command = std::move(program), ._arg_array = std::move(words), .searchPath = true};
}

Process::~Process()
{
    if (_exitNotice)
        Dispatcher::unregister_fd(_exitNotice.fd());
}

bool Process::fork(const ProcessArgs& arguments)
{
    return start(arguments, -1);
}

bool Process::spawn(const ProcessArgs& arguments)
{
    FileDesc report;
    FileDesc childEnd;
    if (!FileDesc::pipe(report, childEnd) || !start(arguments, childEnd.fd()))
        return false;
    childEnd.close();
    int error = 0;
    if (!report.readAll(&error, sizeof error))
        return true;
    reap();
    errno = error;
    return false;
}

bool Process::open(ProcessArgs arguments, FileDesc& input, FileDesc& output, FileDesc& errors)
{
    FileDesc childEnds[StandardDescriptors];
    if (!FileDesc::pipe(childEnds[0], input) || !FileDesc::pipe(output, childEnds[1]) ||
        !FileDesc::pipe(errors, childEnds[2]))
        return false;
    for (int index = 0; index < StandardDescriptors; ++index)
        arguments.descriptors[index] = childEnds[index].fd();
    return spawn(arguments);
}

bool Process::start(const ProcessArgs& arguments, int failureReport)
{
    const ArgumentVector argv(arguments._arg_array);
    const Strings none;
    const ArgumentVector environment(arguments.environment ? *arguments.environment : none);

    heedChildren();
    const pid_t child = ::fork();
    if (child > 0) {
        if (arguments.ownGroup)
            setpgid(child, child); // on both sides, so that a signal to the group can follow at once
        const MutexLock hold(_lock);
        _pid = child;
        _running = true;
    }
    if (child != 0)
        return child > 0;

    Signals::restoreDefaults();
    if (arguments.ownGroup)
        setpgid(0, 0);
    // The report moves only from where a standard descriptor will be placed, so that a child with no descriptor to
    // spare can still say why it failed. One that cannot move says so at once.
    bool reportKept = true;
    if (failureReport >= 0 && failureReport < StandardDescriptors) {
        if (const int moved = fcntl(failureReport, F_DUPFD_CLOEXEC, StandardDescriptors); moved >= 0)
            failureReport = moved;
        else
            reportKept = false;
    }
    if (reportKept && setUpDescriptors(arguments.descriptors) && (!arguments.user || becomeUser(*arguments.user)) &&
        initialize())
        execIt(arguments, argv.get(), arguments.environment ? environment.get() : environ);
    const int error = errno;
    exec_failure();
    FileDesc(failureReport).writeAll(&error, sizeof error);
    _exit(ExecFailed);
}

void Process::execIt(const ProcessArgs& arguments, char* const* argv, char* const* environment)
{
    (arguments.searchPath ? execvpe : execve)(arguments._command.c_str(), argv, environment);
}

int Process::wait()
{
    if (running()) {
        const BlockingScope waiting;
        reap();
    }
    return _waitStatus;
}

std::optional<int> Process::wait(long limit)
{
    if (!running())
        return _waitStatus;
    const FileDesc ended(static_cast<int>(syscall(SYS_pidfd_open, pid(), 0)));
    pollfd end{.fd = ended.fd(), .events = POLLIN, .revents = 0};
    const BlockingScope waiting;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);;) {
        const long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        siginfo_t info{};
        // Without a descriptor for the child, it is looked at every tenth of a second.
        if (ended ? poll(&end, 1, int(std::max(left, 0L))) > 0
                  : waitid(P_PID, pid(), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid != 0) {
            reap();
            return _waitStatus;
        }
        if (left <= 0)
            return {};
        if (!ended)
            usleep(useconds_t(std::min(left, PollInterval) * 1000));
    }
}

void Process::watch()
{
    _exitNotice = FileDesc(static_cast<int>(syscall(SYS_pidfd_open, pid(), 0)));
    if (!_exitNotice)
        return pollForEnd();
    Dispatcher::register_fd(_exitNotice.fd(), Dispatcher::Readable, [this] {
        Dispatcher::unregister_fd(_exitNotice.fd());
        _exitNotice.close();
        reap();
        terminated();
    });
}

// When no descriptor can be had for the child.
void Process::pollForEnd()
{
    const MutexLock hold(_lock);
    _nextPoll.enable(PollInterval, [this] {
        siginfo_t ended{};
        if (waitid(P_PID, pid(), &ended, WEXITED | WNOWAIT | WNOHANG) == 0 && ended.si_pid == 0)
            return pollForEnd();
        reap();
        terminated();
    });
}

void Process::reap()
{
    // The id stays this child's until it is reaped, which happens under the lock that signalling takes.
    siginfo_t ended{};
    TEMP_FAILURE_RETRY(waitid(P_PID, pid(), &ended, WEXITED | WNOWAIT));
    const MutexLock hold(_lock);
    if (TEMP_FAILURE_RETRY(wait4(pid(), &_waitStatus, 0, &_usage)) < 0)
        _waitStatus = -1;
    _running = false;
}

int Process::send(int signal, bool toGroup)
{
    const MutexLock hold(_lock);
    if (_running)
        return ::kill(toGroup ? -pid() : pid(), signal);
    errno = ESRCH;
    return -1;
}

bool Process::running() const
{
    const MutexLock hold(_lock);
    return _running;
}

CommandResult runCommand(ProcessArgs arguments, Collect collect, const std::optional<string>& input,
                         const OutputSink& passOn)
{
    const FileDesc inputFile = input ? fileHolding(*input) : FileDesc();
    FileDesc output;
    FileDesc childEnd;
    if ((input && !inputFile) || (collect != Collect::Nothing && !FileDesc::pipe(output, childEnd)))
        return {errno, -1, {}};
    if (input)
        arguments.descriptors[STDIN_FILENO] = inputFile.fd();
    if (collect != Collect::Nothing)
        arguments.descriptors[STDOUT_FILENO] = childEnd.fd();
    if (collect == Collect::OutputAndErrors)
        arguments.descriptors[STDERR_FILENO] = childEnd.fd();

    Process child;
    if (!child.spawn(arguments)) {
        CommandResult failed;
        failed.startError = errno;
        if (child.pid() > 0) {
            failed.waitStatus = child.waitStatus();
            failed.pid = child.pid();
        }
        return failed;
    }
    childEnd.close();

    const BlockingScope waiting;
    CommandResult result;
    result.pid = child.pid();
    char buffer[4096];
    for (ssize_t count = 0; output && (count = output.read(buffer, sizeof buffer)) > 0;) {
        result.output.append({buffer, static_cast<size_t>(count)});
        if (passOn)
            passOn({buffer, static_cast<size_t>(count)});
    }
    result.waitStatus = child.wait();
    return result;
}

bool startInBackground(ProcessArgs arguments, const string& input)
{
    struct Unattended : Process {
        void terminated() override { delete this; }
    };
    const FileDesc inputFile = fileHolding(input);
    arguments.descriptors[STDIN_FILENO] = inputFile.fd();
    auto child = std::make_unique<Unattended>();
    if (!inputFile || !child->spawn(arguments))
        return false;
    child.release()->watch();
    return true;
}

ChildResult runInChild(const std::function<int()>& work, ChildLimits limits)
{
    struct Worker : Process {
        Worker(const std::function<int()>& work, int report) : _work(work), _report(report) {}

        // Never returns: the child ends here, or when the thread that waits for it ends first.
        bool initialize() override
        {
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != _parent)
                _exit(ExecFailed);
            const int value = _work();
            _exit(FileDesc(_report).writeAll(&value, sizeof value) ? 0 : ExecFailed);
        }

        const std::function<int()>& _work;
        int _report;
        const pid_t _parent = getpid();
    };

    FileDesc report;
    FileDesc childEnd;
    if (!FileDesc::pipe(report, childEnd))
        return {};
    Worker child(work, childEnd.fd());
    Judge judge(limits);
    if (!child.fork({}))
        return {};
    childEnd.close();
    ChildResult result;
    while (true) {
        if (const std::optional<int> status = child.wait(PollInterval)) {
            result.waitStatus = *status;
            break;
        }
        if ((result.passed = judge.passed(child.pid())) != ChildResult::Limit::None) {
            child.kill(SIGKILL);
            result.waitStatus = child.wait();
            break;
        }
    }
    // The child has ended, so the pipe holds all that it will.
    if (int value = 0; result.passed == ChildResult::Limit::None && fcntl(report.fd(), F_SETFL, O_NONBLOCK) == 0 &&
                       report.readAll(&value, sizeof value))
        result.value = value;
    return result;
}
