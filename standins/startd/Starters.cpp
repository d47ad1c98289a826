// Starting starters, answering their requests, and passing orders and sockets on to them.
#include "standins/startd/Starters.h"

#include "job/StatusFile.h"
#include "standins/common/StepProtocol.h"
#include "standins/startd/Startd.h"
#include "thread/Process.h"
#include "util/Files.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace standin {

namespace {

// Plain directories stand in for freezer groups.
constexpr const char* TrackingRoot = "/run/corval-tracking";
constexpr int StepNotFound = -8;

string trackingDirectory()
{
    return string(TrackingRoot) + '/' + getpid();
}

string socketOf(pid_t starter, const char* kind)
{
    return settings().comm + "/." + starter + kind;
}

bool tell(pid_t starter, int command, Request::Conversation conversation)
{
    Request request(command, 0, std::move(conversation));
    return sendNow(Destination::onPath(QV_XactStarter, socketOf(starter, "_startd_sun")), request);
}

void removeAsRoot(const string& path)
{
    const EffectiveUser root(RootUid);
    std::error_code ignored;
    std::filesystem::remove_all(path.c_str(), ignored);
}

// An earlier startd may have started it.
string trackingDirectoryOf(pid_t starter)
{
    std::error_code ignored;
    for (const auto& startd : std::filesystem::directory_iterator(TrackingRoot, ignored))
        if (const string path = string(startd.path().c_str()) + '/' + starter; access(path.c_str(), F_OK) == 0)
            return path;
    return trackingDirectory() + '/' + starter;
}

// The signals by which a starter takes its orders wait, across the exec, until it has its handlers: one that came
// before would end it with its step unreported.
void holdOrders()
{
    sigset_t orders;
    sigemptyset(&orders);
    for (const int signal : {SIGCONT, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGUSR1, SIGUSR2})
        sigaddset(&orders, signal);
    sigprocmask(SIG_BLOCK, &orders, nullptr);
}

void killTracked(pid_t starter)
{
    const string directory = trackingDirectoryOf(starter);
    const EffectiveUser root(RootUid);
    for (const string& word : split(readFile(directory + "/tasks").value_or("")))
        if (const int leader = parseInt(word).value_or(0); leader > 1)
            kill(-leader, SIGKILL);
    for (const char* const file : {"/tasks", "/freezer.state"})
        unlink((directory + file).c_str());
}

} // namespace

class StarterChild : public Process {
public:
    explicit StarterChild(std::function<void(pid_t)> onEnd) : _onEnd(std::move(onEnd)) {}

    long microsecondsRun() const { return (_ended - _started) / std::chrono::microseconds(1); }

private:
    using Clock = std::chrono::steady_clock;

    bool initialize() override
    {
        holdOrders();
        if (!_tracked)
            return true;
        char path[128];
        snprintf(path, sizeof path, "%s/%d", _tracking.c_str(), getpid());
        return mkdir(path, 0755) == 0;
    }
    void terminated() override
    {
        _ended = Clock::now();
        Thread::submit([onEnd = _onEnd, ended = pid()] {
            const ActionLocks locks(true);
            onEnd(ended);
        });
    }

    const std::function<void(pid_t)> _onEnd;
    const bool _tracked = settings().processTracking;
    const string _tracking = trackingDirectory();
    const Clock::time_point _started = Clock::now();
    Clock::time_point _ended;
};

Starters::Starters(Startd& daemon, const CommandTable& commands) : _daemon(daemon), _socket(commands) {}

Starters::~Starters() = default;

void Starters::setUp()
{
    const auto serves = [this](int code, bool (Starters::*handler)(const Incoming&), StandIn::Senders senders) {
        _daemon.serves(code, std::bind_front(handler, this), senders);
    };
    serves(DispatchCmd, &Starters::takeStep, StandIn::Daemons);
    serves(StarterOrderCmd, &Starters::passOrder, StandIn::Daemons);
    serves(SendJobStepCmd, &Starters::sendStep, StandIn::Daemons);
    serves(JobStatusCmd, &Starters::takeStatus, StandIn::Daemons);
    serves(TerminateTasksOfGroupCmd, &Starters::endTrackedProcesses, StandIn::Daemons);
    serves(SpawnMpichParallelTaskCmd, &Starters::passSocket, StandIn::Anyone);
    serves(SpawnSSHDCmd, &Starters::passSocket, StandIn::Anyone);
    _daemon.records<string>(UserTasksTerminatedCmd, 1);
    _daemon.records<string, string>(TvBlockFreeCmd, 1);
    _daemon.serves(AvailableStarterCmd, [this](const Incoming& request) {
        int pid = 0;
        if (!request.stream.get(pid))
            return false;
        _waiting.push_back(pid);
        return request.record(pid);
    });

    _daemon.obeys("prestart", [this](const Strings&) { return string(launch({})); });
    _daemon.obeys("starter", [this](const Strings& words) {
        const RunningStep* const running = find(wordAt(words, 0));
        if (!running)
            throw QvError("Step " + words[0] + " does not run here.\n");
        return string(running->starter);
    });
}

void Starters::openSocket()
{
    if (!_socket.openUnix(Destination::localStartd().path, 0666))
        throw QvError(formatted("%s: Cannot open the starters' socket: %s\n", _daemon.myName(), errorText(errno)));
}

Starters::RunningStep* Starters::find(const string& stepId)
{
    const auto found = _steps.find(stepId);
    return found == _steps.end() ? nullptr : &found->second;
}

// 0 when it cannot be started.
pid_t Starters::launch(Strings options)
{
    if (settings().processTracking) {
        const EffectiveUser root(RootUid);
        mkdir(TrackingRoot, 0755);
        mkdir(trackingDirectory().c_str(), 0755);
    }
    Strings words{settings().starter.program, "-p", "239", "-c", settings().comm, "-f", TrackingRoot};
    words.insert(words.end(), options.begin(), options.end());
    ProcessArgs arguments = ProcessArgs::of(std::move(words));
    arguments.user = RootUid;

    auto child = std::make_unique<StarterChild>([this](pid_t pid) { starterEnded(pid); });
    if (!child->spawn(arguments))
        return failure("Cannot start %s: %s\n", arguments._command.c_str(), errorText(errno));
    const pid_t pid = child->pid();
    child->watch();
    _children[pid] = std::move(child);
    return pid;
}

bool Starters::takeStep(const Incoming& request)
{
    RunningStep received{makeRef<Job>()};
    if (!request.stream.get(received.level, *received.job) || !received.job->getFirstJobStep())
        return false;
    const string stepId = received.step().id;
    RunningStep& running = _steps[stepId] = received;
    running.status().state = Status::STATE_PENDING;
    reportSteps();

    if (_waiting.empty()) {
        if (!(running.starter = launch({"-s", stepId})))
            finish(stepId);
        return true;
    }
    running.starter = _waiting.front();
    _waiting.pop_front();
    return tell(running.starter, JobStepCmd, [&](QvStream& stream) {
        int ack = 0;
        return stream.sendRecord(received.level, *received.job) && stream.receiveRecord(ack);
    });
}

bool Starters::sendStep(const Incoming& request)
{
    string stepId;
    if (!request.stream.receiveRecord(stepId))
        return false;
    if (!find(stepId))
        return request.stream.sendRecord(0);
    const RunningStep running = *find(stepId);
    int ack = 0;
    return request.stream.sendRecord(1) && request.stream.sendRecord(running.level, *running.job) &&
           request.stream.receiveRecord(ack);
}

bool Starters::takeStatus(const Incoming& request)
{
    string stepId;
    Status status;
    if (!request.stream.get(stepId) || !status.routeFastPath(request.stream))
        return false;
    if (RunningStep* const running = find(stepId)) {
        running->status() = status;
        if (!status.isTerminated())
            tellScheduler(*running);
    }
    return request.record(stepId, string(status.stateName()), status.exitStatus,
                          join(split(status.message, "\n"), " | ")) &&
           request.stream.sendRecord(1);
}

bool Starters::endTrackedProcesses(const Incoming& request)
{
    string stepId;
    int starter = 0;
    if (!request.stream.get(stepId, starter))
        return false;
    killTracked(starter);
    return request.record(stepId, starter) && request.stream.sendRecord(0);
}

bool Starters::passOrder(const Incoming& request)
{
    string stepId, text;
    int order = 0, number = 0;
    if (!request.stream.get(stepId, order, number, text))
        return false;
    const RunningStep* const running = find(stepId);
    if (running && order == SignalStarter) {
        const EffectiveUser root(RootUid);
        _children.at(running->starter)->kill(number);
    } else if (running) {
        tell(running->starter, order, [&](QvStream& stream) {
            return order == SendMasterPortCmd ? stream.sendRecord(number, text) : stream.sendRecord();
        });
    }
    return request.stream.sendRecord(1);
}

// The connection ends here in any case: what follows on it is the starter's.
bool Starters::passSocket(const Incoming& request)
{
    string stepId;
    if (!request.stream.receiveRecord(stepId))
        return false;
    const RunningStep* const running = find(stepId);
    if (!running)
        return request.stream.sendRecord(StepNotFound), false;
    if (!request.caller.isDaemon() && request.caller.uid != running->job->credential.uid)
        return failure("Step %s does not belong to user %s.\n", stepId.c_str(), request.caller.userName().c_str());

    const int command = request.stream.routeFlag().command();
    QvSocket starter = QvSocket::connectUnix(socketOf(running->starter, "_pos_sun"));
    if (!starter || !starter.writeAll(&command, sizeof command) ||
        !starter.sendDescriptor(request.stream.get_fd(), {"\0", 2}))
        dprintfx(Debug::Always, "Cannot pass a socket to the starter of %s: %s\n", stepId.c_str(), errorText(errno));
    return false;
}

void Starters::starterEnded(pid_t pid)
{
    const std::unique_ptr<StarterChild> child = std::move(_children.extract(pid).mapped());
    _waiting.remove(pid);
    _daemon.writeDown(formatted("StarterEnded %d: %d", pid, child->waitStatus()));
    _daemon.writeDown(formatted("StarterRan microseconds: %ld", child->microsecondsRun()));
    const auto entry = std::ranges::find(_steps, pid, [](const auto& step) { return step.second.starter; });
    if (entry == _steps.end())
        return;

    const string stepId = entry->first;
    RunningStep& running = entry->second;
    if (!running.status().isTerminated()) {
        killTracked(pid);
        removeAsRoot(trackingDirectory() + '/' + pid);
        for (const string& socket : {socketOf(pid, "_startd_sun"), socketOf(pid, "_pos_sun"),
                                     socketOf(pid, "_child_sun"), settings().comm + "/." + stepId + "_child_sun"})
            removeAsRoot(socket);
        if (!std::exchange(running.recovering, true) && (running.starter = launch({"-r", "-s", stepId})))
            return;
    }
    finish(stepId);
}

void Starters::finish(const string& stepId)
{
    const RunningStep running = _steps.extract(stepId).mapped();
    if (!running.status().isTerminated())
        running.status().state = Status::STATE_REJECTED;
    removeAsRoot(settings().execute + '/' + stepId);
    removeAsRoot(StatusFile::pathOf(settings().execute, stepId));
    _daemon.writeDown("StepEnded " + stepId);
    reportSteps();
    tellScheduler(running);
}

void Starters::tellScheduler(const RunningStep& running) const
{
    QvMachine::get(running.job->scheddHost)
        ->queueSchedd(notice(JobStatusCmd, OutboundTransAction::RetryForEver, running.step().id, running.status()));
}

void Starters::reportSteps()
{
    Strings ids;
    for (const auto& [id, running] : _steps)
        ids.push_back(id);
    QvMachine& machine = QvMachine::local();
    MachineWriteLock hold(machine);
    machine.changes.update(QV_VarStepList, machine.startd.steps, ids);
    machine.set_startd_running(int(ids.size()));
    if (machine.startd.state == "Idle" || machine.startd.state == "Running")
        machine.set_startd_state(ids.empty() ? "Idle" : "Running");
    hold.release();
    _daemon.report();
}

} // namespace standin
