// The list of the step's processes: starting them, hearing of their end, and signalling them.
#include "starter/JobMgr.h"

#include <algorithm>
#include <csignal>

namespace starter {

namespace {

constexpr long ExitPatience = 2 * Minute;

void logExit(const char* title, const StarterProcess& process, int processCount)
{
    dprintfx(Debug::Daemon, "%s %s process (%d) exited, process_count=%d.\n", step_id, title, process.pid(),
             processCount);
}

void logTaskSignal(const StarterProcess& process, int signal)
{
    dprintfx(Debug::Always, "%s Sending signal %d to task %d process (%d).\n", step_id, signal, process.task_inst->id,
             process.pid());
}

} // namespace

StarterProcess* JobMgr::start(ProcessPointer process, ProcessArgs arguments)
{
    return startAs({}, std::move(process), std::move(arguments));
}

StarterProcess* JobMgr::startAs(const string& user, ProcessPointer process, ProcessArgs arguments)
{
    StarterProcess* const started = process.get();
    if (!started->start(std::move(arguments), user))
        return nullptr;
    process_list.push_front(std::move(process));
    _processByPid[started->pid()] = process_list.begin();
    if (started->task_inst)
        _instanceProcesses[started->task_inst] = started;
    return started;
}

StarterProcess* JobMgr::findProcess(StarterProcess::process_type type) const
{
    const auto found = std::ranges::find(process_list, type, &StarterProcess::type);
    return found == process_list.end() ? nullptr : found->get();
}

JobMgr::ProcessPointer JobMgr::takeOffList(StarterProcess& process)
{
    const auto position = _processByPid.extract(process.pid()).mapped();
    ProcessPointer taken = std::move(*position);
    process_list.erase(position);
    if (const auto entry = _instanceProcesses.find(process.task_inst);
        entry != _instanceProcesses.end() && entry->second == &process)
        _instanceProcesses.erase(entry);
    if (process_list.empty())
        exit_timer.cancel();
    return taken;
}

void JobMgr::attachProcess(TaskInstance& instance, int pid) const
{
    // The owner names the process, so the system is to judge by the owner's rights.
    const EffectiveUser owner(credential().uid);
    instance.setPid(pid);
    if (owner.switched() && pid > 0)
        instance.attachRSet();
}

void JobMgr::childStartupFailure(int pid, const string& message)
{
    const auto found = _processByPid.find(pid);
    if (found == _processByPid.end())
        return;
    StarterProcess& process = **found->second;
    // A second report could only be a forged one, made to put off the exit timer.
    if (std::exchange(process.startup_failed, true))
        return;
    if (const Status::state_code state = status_mgr.processStartupFailed(process, message);
        state != Status::STATE_COMPLETED)
        stepError(message, state);
}

void JobMgr::childExit(StarterProcess& process)
{
    if (process.type == StarterProcess::MASTER_TASK && the_step.mode == Step::TORVEX && !process.startup_failed)
        torvexMasterExit(process);
    else
        finishProcess(process);
}

void JobMgr::finishProcess(StarterProcess& process)
{
    const ProcessPointer ended = takeOffList(process);
    switch (process.type) {
    case StarterProcess::PROLOG:
        logExit("Prolog", process, processCount());
        return status_mgr.prologComplete(process, env) ? continueSetup() : runEpilog();
    case StarterProcess::UE_PROLOG:
        logExit("User environment prolog", process, processCount());
        return status_mgr.prologComplete(process, env) ? prologsComplete() : cleanupJob();
    case StarterProcess::CHECK_PRIV:
        logExit("qvcheckpriv program", process, processCount());
        return checkPrivExit(process);
    case StarterProcess::MASTER_TASK:
        logExit("Task", process, processCount());
        return masterTaskExit(process);
    case StarterProcess::TASK:
    case StarterProcess::SSHD:
        return taskExit(process);
    case StarterProcess::UE_EPILOG:
        logExit("User environment epilog", process, processCount());
        status_mgr.epilogComplete(process);
        return runEpilog();
    case StarterProcess::EPILOG:
        logExit("Epilog", process, processCount());
        status_mgr.epilogComplete(process);
        stepComplete();
    }
}

void JobMgr::signalProcess(StarterProcess& process, int signal)
{
    if (process.type == StarterProcess::TASK)
        logTaskSignal(process, signal);
    else
        dprintfx(Debug::Always, "%s Sending signal %d to the %s process (%d).\n", step_id, signal, process.name(),
                 process.pid());
    process.signalProcessGroup(signal);
}

void JobMgr::signalStep(int signal)
{
    for (const ProcessPointer& process : process_list)
        if (!process->startup_failed)
            signalProcess(*process, signal);
}

void JobMgr::terminateStep(int signal)
{
    if (process_list.empty()) {
        dprintfx(Debug::Daemon, "%s Terminating step with no active processes, state is %s.\n", step_id,
                 status_mgr.stateName());
        return cleanupJob();
    }
    dprintfx(Debug::Daemon, "%s Terminating step with active process count = %d.\n", step_id, processCount());
    terminateProcesses(signal);
}

void JobMgr::terminateProcesses(int signal)
{
    // A process that has reported a start-up failure ends by itself. As the report may be forged, it is waited for
    // like any other, and is not spared once the timer has expired.
    const bool overdue = exit_timer.state() == Timer::Expired;
    bool hasTasks = false;
    for (const ProcessPointer& process : process_list) {
        if (process->startup_failed && !overdue)
            continue;
        if (process->isTask())
            hasTasks = true;
        else if (vars().kelvaneJob())
            dprintfx(Debug::Daemon,
                     "%s Avoided sending signal %d to the process because checkpoint cannot be stopped.\n", step_id,
                     signal);
        else
            signalProcess(*process, signal);
    }
    if (hasTasks)
        terminateTasks(signal);
    exit_timer.enable(ExitPatience, [this] { killStep(); });
}

void JobMgr::terminateTasks(int signal)
{
    // The tasks of a checkpointable batch step are ended by its master task, which may want a last checkpoint.
    const bool sparesTasks = vars().isCheckpointable() && !the_job->isInteractive();
    for (const ProcessPointer& process : process_list) {
        if (!process->isTask() || (process->type == StarterProcess::TASK && sparesTasks && !process->startup_failed))
            continue;
        if (process->type == StarterProcess::MASTER_TASK)
            dprintfx(Debug::Always, "%s Sending signal %d to the master task process (%d).\n", step_id, signal,
                     process->pid());
        else
            logTaskSignal(*process, signal);
        process->signalProcessGroup(signal);
    }
}

void JobMgr::killStep()
{
    dprintfx(Debug::Always, "%s Timer waiting for all processes to terminated has expired.\n", step_id);
    // No signal helps with one that has ended and is still waited for: a user prolog whose pipe a descendant holds
    // open, or a Torvex master task whose launch tool is silent. Either is the only process.
    if (!process_list.empty() && !process_list.front()->running())
        return finishProcess(*process_list.front());
    terminateStep(vars().kelvaneJob() ? SIGTERM : SIGKILL);
}

int JobMgr::hardLimitSignal() const
{
    return SIGKILL;
}

} // namespace starter
