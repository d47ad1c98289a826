// What the starts and exits of the step's processes mean for its status.
#include "config/Settings.h"
#include "starter/Environment.h"
#include "starter/Messages.h"
#include "starter/StatusMgr.h"

#include <algorithm>
#include <csignal>

namespace starter {

namespace {

void logExit(const char* what, WaitStatus status)
{
    dprintfx(Debug::Always, "%s %s exited, termsig = %d, coredump = %d, retcode = %d\n", step_id, what, status.termsig,
             status.coredump, status.retcode);
}

// The four programs that run around a step.
struct Exit {
    const char* title;
    const char* kind;
    const char* bySignal;
    string Settings::*program;
};

const Exit& exitOf(StarterProcess::process_type type)
{
    static constexpr std::pair<StarterProcess::process_type, Exit> Exits[] = {
        {StarterProcess::PROLOG, {"Prolog", "prolog", "terminated with", &Settings::jobProlog}},
        {StarterProcess::UE_PROLOG,
         {"User environment prolog", "prolog", "was terminated by", &Settings::jobUserProlog}},
        {StarterProcess::EPILOG, {"Epilog", "epilog", "terminated with", &Settings::jobEpilog}},
        {StarterProcess::UE_EPILOG, {"User environment epilog", "epilog", "terminated with", &Settings::jobUserEpilog}},
    };
    return std::ranges::find(Exits, type, [](const auto& row) { return row.first; })->second;
}

// Empty when the program succeeded.
string failureOf(const StarterProcess& process)
{
    const Exit& exit = exitOf(process.type);
    const WaitStatus status(process.waitStatus());
    const char* const program = (settings().*exit.program).c_str();
    if (status.termsig)
        return formatted("%s: The %s program, %s, %s a signal %d.\n", comp_name, exit.kind, program, exit.bySignal,
                         status.termsig);
    if (status.retcode)
        return formatted("%s: The %s program, %s, exited with an exit status of %d.\n", comp_name, exit.kind, program,
                         status.retcode);
    return {};
}

} // namespace

bool StatusMgr::prologComplete(const StarterProcess& process, Environment& env)
{
    status_rec.accumRusage(process.usage());
    logExit(exitOf(process.type).title, WaitStatus(process.waitStatus()));
    if (!process.startup_failed) {
        if (process.type == StarterProcess::PROLOG)
            env.setPrologExitStatus(process.waitStatus());
        else
            env.setUePrologExitStatus(process.waitStatus());
        if (isTerminated())
            return false;
        const string failure = failureOf(process);
        if (failure.empty())
            return true;
        status_rec.setMessage(failure, Status::MSG_ERROR);
    }
    // Also after its start-up failure has rejected the step: another machine's prolog would fail as well.
    changeStepState(Status::STATE_REMOVED);
    return false;
}

void StatusMgr::epilogComplete(const StarterProcess& process)
{
    process.type == StarterProcess::EPILOG ? runEpilog(false) : runUeEpilog(false);
    logExit(exitOf(process.type).title, WaitStatus(process.waitStatus()));
    status_rec.accumRusage(process.usage());
    if (const string failure = failureOf(process); !failure.empty())
        status_rec.setMessage(failure, Status::MSG_ERROR);
}

bool StatusMgr::setupComplete()
{
    changeStepState(Status::STATE_READY);
    _tasks.setTasksStatus(TaskInstance::STATE_READY);
    return reportUnlessPreempted();
}

void StatusMgr::startTask(TaskInstance& instance, bool reportSomeRunning)
{
    ++tasks_started;
    dprintfx(Debug::Progress, "%s taskStarted: number of started tasks = %d.\n", step_id, tasks_started);
    _tasks.changeTaskState(instance, TaskInstance::STATE_RUNNING);
    if (_tasks.allAre(TaskInstance::STATE_RUNNING))
        return changeAndReport(Status::STATE_RUNNING);

    if (debugOn(Debug::Progress))
        for (const TaskInstance* const other : _tasks.all())
            if (other->state != TaskInstance::STATE_RUNNING)
                dprintfx(Debug::Progress, "%s Update status: found task with status of %s (task id = %d).\n", step_id,
                         other->stateName(), other->id);
    if (reportSomeRunning)
        changeAndReport(Status::STATE_SOME_RUNNING);
    else if (currentState() != Status::STATE_SOME_RUNNING)
        changeStepState(Status::STATE_SOME_RUNNING);
}

void StatusMgr::allTasksStarted()
{
    for (TaskInstance* const instance : _tasks.inState(TaskInstance::STATE_READY)) {
        ++tasks_started;
        _tasks.assumeRunning(*instance);
    }
    dprintfx(Debug::Progress, "%s taskStarted: number of started tasks = %d.\n", step_id, tasks_started);
    if (tasks_started != 0)
        changeAndReport(_tasks.allAre(TaskInstance::STATE_RUNNING) ? Status::STATE_RUNNING
                                                                   : Status::STATE_SOME_RUNNING);
}

bool StatusMgr::wantsStartupMail() const
{
    const StepVars::notification_t notification = the_step.stepVars.notification;
    return the_step.details->startMailText.empty() &&
           (notification == StepVars::NOTIFY_START || notification == StepVars::NOTIFY_ALWAYS ||
            (notification == StepVars::NOTIFY_ERROR && credential_error));
}

void StatusMgr::resetCompletedTasks(State whenMixed)
{
    for (TaskInstance* const instance : _tasks.inState(TaskInstance::STATE_COMPLETED))
        _tasks.changeTaskState(*instance, TaskInstance::STATE_READY);
    if (isTerminated())
        return;
    if (_tasks.allAre(TaskInstance::STATE_RUNNING))
        changeAndReport(Status::STATE_RUNNING);
    else
        changeAndReport(_tasks.allAre(TaskInstance::STATE_READY) ? Status::STATE_READY : whenMixed);
}

// False when the instance had ended already, so that the exit says nothing new.
bool StatusMgr::countTaskExit(const StarterProcess& process)
{
    --tasks_started;
    status_rec.accumRusage(process.usage());
    logExit("Task", WaitStatus(process.waitStatus()));
    return !process.task_inst->isTerminated();
}

void StatusMgr::taskCompleted(const StarterProcess& process)
{
    if (!countTaskExit(process))
        return;
    const WaitStatus status(process.waitStatus());
    if (!status.termsig && status.retcode)
        explainExit(status.retcode, process.task_cmd);
    const bool removed = status.termsig && explainSignal(status.termsig, process.task_cmd);
    _tasks.changeTaskState(*process.task_inst, removed ? TaskInstance::STATE_REMOVED : TaskInstance::STATE_COMPLETED);
}

void StatusMgr::masterTaskCompleted(const StarterProcess& process)
{
    if (!countTaskExit(process))
        return;
    const WaitStatus status(process.waitStatus());
    const string& program = the_step.masterTask()->taskVars.executable;
    status_rec.exitStatus = process.waitStatus();
    if (!status.termsig)
        explainExit(status.retcode, program);
    const bool removed = status.termsig && explainSignal(status.termsig, program);
    _tasks.setState(*process.task_inst, removed ? TaskInstance::STATE_REMOVED : TaskInstance::STATE_COMPLETED);
    if (!isTerminated())
        changeStepState(removed ? Status::STATE_REMOVED : Status::STATE_COMPLETED);
}

void StatusMgr::explainExit(int code, const string& program)
{
    status_rec.setMessage(formatted("%s: The program, %s, exited normally and returned an exit code of %d.\n",
                                    comp_name, program.c_str(), code),
                          Status::MSG_INFO);
}

// True when the task died of the signal with which the starter passed a soft limit on.
bool StatusMgr::explainSignal(int signal, const string& program)
{
    if (signal == SIGXCPU && soft_limit_exceeded)
        return true;
    if (signal == SIGXCPU)
        softLimitSignalled("cpu", LIMIT_CPU);
    else if (signal == SIGXFSZ)
        softLimitSignalled("file", LIMIT_FILE);
    else if (signal != SIGKILL && signal != SIGUSR1)
        status_rec.setMessage(
            formatted("%s: The program, %s, terminated with a signal %d.\n", comp_name, program.c_str(), signal),
            Status::MSG_ERROR);
    return false;
}

void StatusMgr::softLimitSignalled(const char* word, LimitResource resource)
{
    const QvLimit& limit = (*the_step.stepVars.limits)[resource];
    const string text =
        formatted("Soft %s limit exceeded. Soft limit %ld, Hard limit %ld\n", word, limit.soft, limit.hard);
    status_rec.setMessage(formatted("%s: %s", comp_name, text.c_str()), Status::MSG_ERROR);
    dprintfx(Debug::Always, "%s %s", step_id, text.c_str());
}

StatusMgr::State StatusMgr::processStartupFailed(const StarterProcess& process, const string& message)
{
    if (process.type == StarterProcess::EPILOG || process.type == StarterProcess::UE_EPILOG) {
        recordError(message);
        return Status::STATE_COMPLETED;
    }
    if (!process.isTask())
        return Status::STATE_REJECTED;
    const bool alone = tasks_started <= 1;
    _tasks.changeTaskState(*process.task_inst, alone ? TaskInstance::STATE_REJECTED : TaskInstance::STATE_REMOVED);
    return alone ? Status::STATE_REJECTED : Status::STATE_REMOVED;
}

} // namespace starter
