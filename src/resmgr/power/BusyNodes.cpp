// Finding the machines of the steps that run, or are about to.
#include "resmgr/power/BusyNodes.h"

#include "resmgr/ResMgrDaemon.h"

namespace resmgr {

namespace {

// Unlike the step's own test this counts an idle step, which may already have been given its machines.
bool isRunningLike(const Step& step)
{
    static constexpr Step::state_code Running[] = {Step::STATE_IDLE,           Step::STATE_STARTING,
                                                   Step::STATE_RUNNING,        Step::STATE_COMPLETE_PENDING,
                                                   Step::STATE_REJECT_PENDING, Step::STATE_REMOVE_PENDING,
                                                   Step::STATE_VACATE_PENDING, Step::STATE_PREEMPT_PENDING,
                                                   Step::STATE_RESUME_PENDING};
    const bool running = contains(Running, step.state());
    dprintfx(Debug::Progress, "%s: step id %s. \n", __func__, step.id.c_str());
    dprintfx(Debug::Progress, "%s: step %p state %d, rc %d\n", __func__, static_cast<const void*>(&step), step.state(),
             running);
    return running;
}

} // namespace

std::unordered_set<string> nodesWithRunningJobs()
{
    std::unordered_set<string> nodes;
    theResMgr().jobs.forEachStep([&](const Step& step, const Job&) {
        const StepReadLock hold(step);
        if (!isRunningLike(step))
            return;
        for (const Node* const node : step.nodes)
            for (const auto [machine, usage] : *node->machines)
                nodes.insert(machine.name);
    });
    return nodes;
}

} // namespace resmgr
