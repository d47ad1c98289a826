// Finding task instances and changing their states.
#include "starter/TaskTable.h"

#include "starter/Messages.h"

namespace starter {

TaskInstance* masterInstanceOf(const Step& step)
{
    const Task* const master = step.masterTask();
    return master ? master->getFirstTaskInstance() : nullptr;
}

std::vector<TaskInstance*> parallelInstancesOf(const Step& step)
{
    std::vector<TaskInstance*> instances;
    for (const Node* const node : step.nodes)
        for (const Task* const task : node->tasks)
            if (!task->isMaster())
                instances.insert(instances.end(), task->instances.begin(), task->instances.end());
    return instances;
}

TaskTable::TaskTable(const Step& step)
{
    step.traverseTaskInstances([this](TaskInstance& instance) {
        const int position = static_cast<int>(_instances.size());
        _instances.push_back(&instance);
        _positions[&instance] = position;
        _byId.try_emplace(instance.id, &instance);
        instance.state = TaskInstance::STATE_PENDING;
        _byState[instance.state].insert(position);
    });
}

TaskInstance* TaskTable::findTaskInstance(int id) const
{
    const auto found = _byId.find(id);
    return found == _byId.end() ? nullptr : found->second;
}

TaskInstance* TaskTable::firstReady() const
{
    const std::set<int>& ready = _byState[TaskInstance::STATE_READY];
    return ready.empty() ? nullptr : _instances[*ready.begin()];
}

std::vector<TaskInstance*> TaskTable::inState(State state) const
{
    std::vector<TaskInstance*> found;
    for (const int position : _byState[state])
        found.push_back(_instances[position]);
    return found;
}

void TaskTable::assumeRunning(TaskInstance& instance)
{
    logAndSet(instance, TaskInstance::STATE_RUNNING);
    instance.assumedRunning = true;
    _assumedRunning.push_back(&instance);
}

void TaskTable::changeTaskState(TaskInstance& instance, State state)
{
    if (!instance.assumedRunning)
        return logAndSet(instance, state);
    for (TaskInstance* const member : _assumedRunning) {
        logAndSet(*member, state);
        member->assumedRunning = state == TaskInstance::STATE_RUNNING;
    }
    if (state != TaskInstance::STATE_RUNNING)
        _assumedRunning.clear();
}

void TaskTable::setTasksStatus(State state)
{
    for (TaskInstance* const instance : _instances) {
        if (instance->state == state)
            dprintfx(Debug::Daemon, "%s Task status set to %s (task id = %d).\n", step_id, instance->stateName(),
                     instance->id);
        else
            changeTaskState(*instance, state);
    }
}

void TaskTable::setState(TaskInstance& instance, State state)
{
    const int position = _positions.at(&instance);
    _byState[instance.state].erase(position);
    _byState[state].insert(position);
    instance.state = state;
}

void TaskTable::logAndSet(TaskInstance& instance, State state)
{
    dprintfx(Debug::Daemon, "%s Task status changed from %s to %s (task id = %d).\n", step_id, instance.stateName(),
             TaskInstance::stateName(state), instance.id);
    setState(instance, state);
}

} // namespace starter
