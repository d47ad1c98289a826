// Placing steps, following their nodes' reports, and answering their starters.
#include "standins/schedd/Dispatch.h"

#include "job/Placement.h"
#include "standins/common/StepProtocol.h"
#include "stream/NetFile.h"

#include <algorithm>
#include <csignal>

namespace standin {

namespace {

// The job with only that step, and of its task instances only those on the host.
Ref<Job> shareOf(Job& job, const Step& step, const string& host)
{
    datum bytes;
    QvStream(bytes).sendRecord(job);
    const Ref<Job> share = makeRef<Job>();
    QvStream(bytes).receiveRecord(*share);
    share->steps.delete_if([&](const Step& other) { return other.id != step.id; });
    for (Node* const node : share->getFirstJobStep()->nodes) {
        for (Task* const task : node->tasks)
            task->instances.delete_if([&](const TaskInstance& instance) { return instance.machine != host; });
        node->tasks.delete_if([](const Task& task) { return task.instances.empty(); });
    }
    return share;
}

Ref<Request> starterOrder(const string& stepId, int order, int number = 0, const string& text = {})
{
    return makeRef<Request>(StarterOrderCmd, 1, [=](QvStream& stream) {
        int ack = 0;
        return stream.sendRecord(stepId, order, number, text) && stream.receiveRecord(ack);
    });
}

// Behind the step itself, which may still wait in the queue.
void queueOrder(const string& host, const string& stepId, int order, int number = 0)
{
    QvMachine::get(host)->queueStartd(starterOrder(stepId, order, number));
}

Step::state_code finalStateOf(const Status& status)
{
    switch (status.state) {
    case Status::STATE_COMPLETED:
        return Step::STATE_COMPLETED;
    case Status::STATE_REJECTED:
        return Step::STATE_REJECTED;
    case Status::STATE_REMOVED:
        return Step::STATE_REMOVED;
    default:
        return Step::STATE_VACATED;
    }
}

} // namespace

void Dispatch::setUp()
{
    _queue.onSubmitted = [this](Job& job) {
        for (Step* const step : job.steps)
            if (!step->userHold() && !step->systemHold())
                _waiting.push_back({&job, step});
        schedule();
    };
    _daemon.obeys("cancel", [this](const Strings& words) { return signalAll(wordAt(words, 0), SIGINT), ""; });

    _daemon.serves(JobStatusCmd, std::bind_front(&Dispatch::takeStatus, this));
    _daemon.serves(SendExecutableCmd, std::bind_front(&Dispatch::sendExecutable, this));
    _daemon.serves(SendJobStepCmd, [this](const Incoming& request) {
        int ack = 0;
        const Ref<Job> job = requestedRun(request).job;
        return request.stream.sendRecord(job ? 1 : 0) && job && request.stream.sendRecord(*job) &&
               request.stream.receiveRecord(ack);
    });
    _daemon.serves(SendCredentialsCmd, [this](const Incoming& request) {
        const Ref<Job> job = requestedRun(request).job;
        return job && request.stream.sendRecord(job->credential);
    });
    _daemon.serves(MpichReadyCmd, [this](const Incoming& request) {
        string stepId;
        return request.stream.get(stepId) && _running.contains(stepId) &&
               request.stream.get(_running[stepId].masterPort) && request.record(stepId, _running[stepId].masterPort);
    });
    _daemon.serves(MpichTerminateStepCmd, [this](const Incoming& request) {
        string stepId, message;
        if (!request.stream.get(stepId, message))
            return false;
        signalAll(stepId, SIGINT);
        return request.record(stepId, message);
    });
}

void Dispatch::schedule()
{
    for (auto run = _waiting.begin(); run != _waiting.end();) {
        Step& step = *run->step;
        if (step.machines->empty()) {
            const Strings hosts = freeHosts(step);
            if (hosts.empty()) {
                ++run;
                continue;
            }
            const StepWriteLock hold(step);
            placeStep(step, hosts);
        }
        start(std::move(*run));
        run = _waiting.erase(run);
    }
}

// The least busy ones; none unless there are enough.
Strings Dispatch::freeHosts(const Step& step) const
{
    const auto busy = [this](const string& host) { return _busy.contains(host) ? _busy.at(host) : 0; };
    size_t wanted = 0;
    for (const Node* const node : step.nodes)
        wanted += node->maxInstances;
    Strings hosts;
    for (const string& host : QvCluster::this_cluster().get_machine_list())
        if (const MachineSettings& config = QvMachine::get(host)->config;
            config.startdRunsHere && (config.maxStarters < 0 || busy(host) < config.maxStarters))
            hosts.push_back(host);
    std::ranges::stable_sort(hosts, {}, busy);
    hosts.resize(hosts.size() < wanted ? 0 : wanted);
    return hosts;
}

void Dispatch::start(Run run)
{
    Step& step = *run.step;
    {
        const StepWriteLock hold(step);
        step.dispatchTime = step.startTime = time(nullptr);
        ++step.startCount;
    }
    for (const auto [machine, status] : *step.machines) {
        const int level = step.details->fanOut > 0 && machine.name != step.masterTaskMachine();
        run.nodes[machine.name] = Status::STATE_PENDING;
        ++_busy[machine.name];
        machine.queueStartd(
            notice(DispatchCmd, OutboundTransAction::RetryForEver, level, shareOf(*run.job, step, machine.name)));
    }
    _queue.reportStep(step);
    _queue.changeState(step, Step::STATE_STARTING);
    _running[step.id] = std::move(run);
}

bool Dispatch::takeStatus(const Incoming& request)
{
    string stepId;
    Status status;
    if (!request.stream.get(stepId, status))
        return false;
    const auto found = _running.find(stepId);
    if (found == _running.end())
        return true;
    Run& run = found->second;
    run.nodes[request.peer.name] = status.state;

    const auto isReady = [](const auto& node) { return node.second == Status::STATE_READY; };
    if (status.isTerminated()) {
        --_busy[request.peer.name];
        nodeEnded(run, status);
    } else if (status.state == Status::STATE_READY) {
        if (run.step->mode == Step::PARALLEL && std::ranges::all_of(run.nodes, isReady) &&
            !std::exchange(run.initiated, true))
            initiate(Run(run)); // a copy: the control lock is given up on the way
    } else if (run.step->state() == Step::STATE_STARTING) {
        _queue.changeState(*run.step, Step::STATE_RUNNING);
    }
    return true;
}

void Dispatch::initiate(const Run& run)
{
    const string master = run.step->masterTaskMachine();
    // Every starter knows the port before the first task can end.
    for (const auto& [host, state] : run.nodes)
        if (run.masterPort && host != master)
            sendNow(Destination::startd(host), *starterOrder(run.step->id, SendMasterPortCmd, run.masterPort, master));
    queueOrder(master, run.step->id, InitiateExecCmd);
}

void Dispatch::nodeEnded(Run& run, const Status& status)
{
    Step& step = *run.step;
    const bool first = !run.outcome;
    if (first)
        run.outcome = status;
    {
        const StepWriteLock hold(step);
        step.stepUsage.edit() += *status.stepUsage;
    }

    bool over = true;
    for (const auto& [host, state] : run.nodes) {
        if (Status::isTerminated(state))
            continue;
        over = false;
        if (first && status.state == Status::STATE_COMPLETED)
            queueOrder(host, step.id, CompleteJobCmd);
        else if (first)
            queueOrder(host, step.id, SignalStarter, SIGTERM);
    }
    if (!over)
        return;
    _queue.changeState(step, finalStateOf(*run.outcome), run.outcome->exitStatus);
    _running.erase(string(step.id));
    schedule();
}

void Dispatch::signalAll(const string& stepId, int signal)
{
    if (const auto found = _running.find(stepId); found != _running.end())
        for (const auto& [host, state] : found->second.nodes)
            queueOrder(host, stepId, SignalStarter, signal);
}

Dispatch::Run Dispatch::requestedRun(const Incoming& request)
{
    string stepId;
    if (!request.stream.receiveRecord(stepId) || !request.record(stepId) || !_running.contains(stepId))
        return {};
    return {_running[stepId].job, _running[stepId].step};
}

bool Dispatch::sendExecutable(const Incoming& request)
{
    const Run run = requestedRun(request);
    FileDesc file;
    string path;
    if (run.job) {
        const string& name = run.step->masterTask()->taskVars.executable;
        path = name.starts_with("/") ? name : run.step->stepVars.initialDir + '/' + name;
        const EffectiveUser owner(run.job->credential.uid);
        file = FileDesc::open(path.c_str(), O_RDONLY);
    }
    return request.stream.sendRecord(file ? 1 : 0) && file &&
           NetFile(request.stream, file, path).send() == NetFile::Done;
}

} // namespace standin
