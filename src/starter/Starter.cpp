// Getting a step, choosing its job manager, obeying signals, and leaving.
#include "starter/Starter.h"

#include "starter/MpichMgr.h"
#include "starter/Outbound.h"
#include "starter/SerialMgr.h"
#include "thread/Signals.h"

#include <csignal>
#include <unistd.h>

namespace starter {

namespace {

constexpr DebugFlags LaunchDebug = Debug::Daemon | Debug::Progress;

// What each signal orders the job manager to do. SIGHUP has a handler of its own.
constexpr std::pair<int, void (JobMgr::*)()> Orders[] = {
    {SIGCONT, &JobMgr::resumeOrder}, {SIGINT, &JobMgr::removeOrder},  {SIGQUIT, &JobMgr::killOrder},
    {SIGTERM, &JobMgr::vacateOrder}, {SIGTSTP, &JobMgr::vacateOrder}, {SIGUSR1, &JobMgr::suspendOrder},
    {SIGUSR2, &JobMgr::flushOrder},
};

// Null for a mode that no job manager serves.
std::unique_ptr<JobMgr> managerFor(const Ref<Job>& job)
{
    const Step& step = *job->getFirstJobStep();
    if (step.mode == Step::SERIAL || step.mode == Step::TORVEX)
        return std::make_unique<SerialMgr>(job);
    if (step.mode != Step::PARALLEL)
        return nullptr;
    if (step.stepVars.mpichJob()) {
        dprintfx(LaunchDebug, "Launching MPICH job manager\n");
        return std::make_unique<MpichMgr>(job);
    }
    dprintfx(LaunchDebug, "Launching PARALLEL job manager\n");
    return std::make_unique<ParallelMgr>(job);
}

} // namespace

Starter::Starter() : QvNetProcess(SingleThreaded, QV_XactStarter, &Settings::starter) {}

Starter::~Starter() = default;

const char* Starter::myName() const
{
    return comp_name;
}

void Starter::startThreads()
{
    _tracking = ProcessTracking(qv_freezer_dir);
    if (string message; !_sockets.enableUnixConnection(message))
        throw QvError(message);
    if (step_id_arg.empty()) {
        if (sendAvailableStarter())
            return;
        dprintfx(Debug::Always, "Cannot send starter available to Startd. Exiting\n");
        exit(StartdUnreachable);
    }
    Ref<Job> job = getJobStepFromStartd(step_id_arg, hierarchical_level);
    if (!job) {
        dprintfx(Debug::Always, "Cannot receive job data from Startd. Exiting\n");
        exit(InvalidJob);
    }
    processJob(std::move(job));
}

void Starter::assignJob(Ref<Job> job)
{
    const Step* const step = job->getFirstJobStep();
    if (!step) {
        dprintfx(Debug::Always, "The job is not valid. Exiting\n");
        exit(InvalidJob);
    }
    if (!step->stepVars.isCheckpointable())
        setenv(string(nameOf(Variable::CkptState)).c_str(), "", 1);
    if ((step_id_arg = step->id).empty()) {
        dprintfx(Debug::Always, "Step id of received Job is not valid. Exiting\n");
        exit(InvalidStepId);
    }
    orphan_timer.cancel();
    processJob(std::move(job));
}

void Starter::processJob(Ref<Job> job)
{
    const Step& step = *job->getFirstJobStep();
    _shortStepId = job->id.substr(0, job->id.find('.')) + '.' + job->number + '.' + step.number;
    step_id = _shortStepId.c_str();
    if (_recovering) {
        dprintfx(LaunchDebug, "Launching MPICH job manager during recovery.\n");
        job_mgr = std::make_unique<MpichMgr>(std::move(job));
        return job_mgr->jobRecovery();
    }
    if (step.nodes.empty()) {
        dprintfx(Debug::Always, "Incomplete job data received from Startd. Exiting\n");
        exit(InvalidJob);
    }
    if ((job_mgr = managerFor(job)))
        job_mgr->runJob();
}

void Starter::noteNetworks(const Step& step)
{
    number_of_networks = step.details->number_of_networks;
    dprintfx(NetworkDebug, "PZR: %s: step=%p(%s) step->number_of_networks=%d assigned to Starter\n",
             __PRETTY_FUNCTION__, static_cast<const void*>(&step), step.id.c_str(), number_of_networks);
}

void Starter::exit(ExitCode status)
{
    _sockets.closeStepSockets();
    if (access(_tracking.directory().c_str(), F_OK) == 0)
        sendTerminateTasksOfGroup(_tracking.directory());
    else
        dprintfx(Debug::Always, "%s: starter directory %s has already been removed.\n",
                 "virtual void Starter::exit(int)", _tracking.directory().c_str());
    _sockets.closeAll();
    dprintfx(Debug::Always, "%s ********** STARTER exiting ***************\n", step_id);
    exitNow(status);
}

// The log of a starter that never had a step is of no interest.
void Starter::exitUnused()
{
    if (!log_name.empty())
        unlink(log_name.c_str());
    exit(Done);
}

void Starter::enableOrphanTimer()
{
    constexpr int DefaultInterval = 5 * Second;
    long interval = settings().pollingFrequency * Second;
    if (interval <= 0) {
        dprintfx(Debug::Always, "The \"%s\" value (%d) is not valid. Using default %d milliseconds.\n",
                 "POLLING_FEQUENCY", settings().pollingFrequency, DefaultInterval);
        interval = DefaultInterval;
    }
    orphan_timer.enable(interval, [this] { check_orphan(); });
}

void Starter::check_orphan()
{
    if (getppid() == startd_pid && startd_pid != 1)
        return enableOrphanTimer();
    dprintfx(Debug::Always, "%1$s: 2539-452 %2$s is orphaned! Exiting...\n", program_invocation_name, comp_name);
    exitUnused();
}

// An order that comes while the starter still reads its configuration waits until it can be obeyed: a starter that it
// ended there would leave its step to a successor, which knows nothing of why the step ended.
void Starter::holdSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const auto& order : Orders)
        sigaddset(&signals, order.first);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void Starter::set_sigs()
{
    for (const auto& order : Orders)
        Signals::handle(order.first, [this, order] {
            job_mgr ? (job_mgr.get()->*order.second)() : handleWithoutJobManager(order.first);
        });
    Signals::handle(SIGHUP, [this] { handleSighup(); });
}

void Starter::handleWithoutJobManager(int signal)
{
    switch (signal) {
    case SIGINT:
    case SIGQUIT:
        dprintfx(Debug::Always, "STARTER received %s before Job Manager is created.Exiting\n",
                 signal == SIGINT ? "SIGINT" : "SIGQUIT");
        exit(Done);
    case SIGTERM:
        exitUnused();
    case SIGTSTP:
        _sockets.closeAll();
        exitNow(VacatedWhileWaiting);
    case SIGUSR2:
        return handleSigusr2();
    }
}

void Starter::handleSighup()
{
    // A running step cannot follow a new configuration.
    if (job_mgr)
        return job_mgr->rejectOrder("Starter::handleSighup: Job is assigned to starter.");
    if (!step_id_arg.empty())
        return;
    QvNetProcess::handleSighup();
    enableOrphanTimer();
    dprintfx(Debug::Always, "%s ********** STARTER reconfig ***********\n", step_id);
}

} // namespace starter
