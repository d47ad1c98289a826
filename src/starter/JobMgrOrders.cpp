// The orders and limit reports that end, pause or resume the step.
#include "starter/JobMgr.h"

#include <csignal>

namespace starter {

namespace {

string limitMessage(const char* kind, const QvLimit& limit)
{
    return formatted("%s: %s %s limit exceeded. Soft limit %ld, Hard limit %ld\n", comp_name, kind, limit.label(),
                     limit.soft, limit.hard);
}

} // namespace

struct JobMgr::Order {
    const char* name;
    Status::state_code state;
    int signal;
};

bool JobMgr::ignoresOrder(const char* order) const
{
    if (!status_mgr.isTerminated())
        return false;
    dprintfx(Debug::Daemon, "%s %s order is being ignored, step is already in a terminated state (%s).\n", step_id,
             order, status_mgr.stateName());
    return true;
}

void JobMgr::terminate(const Order& order, const string& reason)
{
    if (ignoresOrder(order.name))
        return;
    status_mgr.stepTerminated(formatted("%s: Received %s order, step will be terminated.%s\n", comp_name,
                                        lowerCase(order.name).c_str(), reason.c_str()),
                              order.state);
    terminateStep(order.signal);
}

void JobMgr::vacateOrder()
{
    terminate({"Vacate", Status::STATE_VACATED, SIGTERM});
}

void JobMgr::removeOrder()
{
    terminate({"Remove", Status::STATE_REMOVED, SIGTERM});
}

void JobMgr::rejectOrder(const string& reason)
{
    terminate({"Reject", Status::STATE_REJECTED, SIGTERM}, " " + reason);
}

void JobMgr::flushOrder()
{
    terminate({"Flush", Status::STATE_VACATED, SIGTERM});
}

void JobMgr::killOrder()
{
    terminate({"Kill", Status::STATE_REMOVED, SIGQUIT});
}

void JobMgr::completeOrder()
{
    dprintfx(Debug::Always, "%s Received complete job order.\n", step_id);
    if (ignoresOrder("Complete"))
        return;
    status_mgr.stepTerminated(Status::STATE_COMPLETED);
    terminateStep(SIGTERM);
}

void JobMgr::rejectjobStep(const string& message, Status::state_code state)
{
    dprintfx(Debug::Daemon, "In JobMgr::rejectjobStep\n");
    if (status_mgr.isTerminated()) {
        dprintfx(
            Debug::Daemon,
            "JobMgr::rejectjobStep: %s Reject order is being ignored, step is already in a terminated state (%s).\n",
            step_id, status_mgr.stateName());
    } else {
        dprintfx(Debug::Daemon, "JobMgr::rejectjobStep: %s Jop step is being rejected (process count = %d).\n", step_id,
                 processCount());
        status_mgr.stepTerminated(message, state);
        terminateStep(SIGTERM);
    }
    dprintfx(Debug::Daemon, "Leaving JobMgr::rejectjobStep\n");
}

void JobMgr::suspendOrder()
{
    dprintfx(Debug::Always, "%s Received suspend order.\n", step_id);
    if (ignoresOrder("Suspend"))
        return;
    suspendOrResume("Suspending", SIGSTOP);
    status_mgr.stepSuspended();
}

void JobMgr::resumeOrder()
{
    dprintfx(Debug::Always, "%s Received resume order.\n", step_id);
    if (ignoresOrder("Resume"))
        return;
    suspendOrResume("Resuming", SIGCONT);
    status_mgr.stepResumed();
}

void JobMgr::suspendOrResume(const char* doing, int signal)
{
    if (process_list.empty())
        dprintfx(Debug::Daemon, "%s %s step with no active processes, state is %s.\n", step_id, doing,
                 status_mgr.stateName());
    else
        dprintfx(Debug::Daemon, "%s %s step with active process count = %d.\n", step_id, doing, processCount());
    signalStep(signal);
}

void JobMgr::jobLimitExceeded(int kind)
{
    constexpr LimitResource Resources[] = {LIMIT_TASK_CPU, LIMIT_WALL_CLOCK, LIMIT_CKPT_TIME};
    if (kind < 0 || kind / 2 >= std::ssize(Resources))
        return;
    const QvLimit& limit = (*vars().limits)[Resources[kind / 2]];
    const bool soft = kind % 2 == 1;
    if (status_mgr.isTerminated())
        dprintfx(Debug::Daemon,
                 "%s %s %s limit has been exceeded but is being ignored because step is already in a terminated state "
                 "(%s).\n",
                 step_id, soft ? "soft" : "hard", limit.label(), status_mgr.stateName());
    else if (soft)
        softLimitExceeded(limit);
    else
        hardLimitExceeded(limit);
}

void JobMgr::softLimitExceeded(const QvLimit& limit)
{
    status_mgr.softLimitExceeded(limitMessage("Soft", limit), processCount());
    if (limit.resource == LIMIT_CKPT_TIME)
        return;
    if (process_list.empty()) {
        status_mgr.stepTerminated(Status::STATE_REMOVED);
        return terminateStep(SIGXCPU);
    }
    for (const ProcessPointer& process : process_list)
        if (!process->startup_failed && process->type != StarterProcess::TASK)
            signalProcess(*process, SIGXCPU);
}

void JobMgr::hardLimitExceeded(const QvLimit& limit)
{
    status_mgr.stepTerminated(limitMessage("Hard", limit), Status::STATE_REMOVED);
    terminateStep(hardLimitSignal());
}

} // namespace starter
