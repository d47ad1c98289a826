// The states of a step's task instances on this node.
#pragma once

#include "job/Step.h"

#include <array>
#include <set>
#include <unordered_map>

namespace starter {

// Null when the step has no master task here, or that has no instance.
TaskInstance* masterInstanceOf(const Step& step);
// All but the master task's, in the order of nodes and tasks.
std::vector<TaskInstance*> parallelInstancesOf(const Step& step);

// Every change of an instance's state goes through here, so that neither a start nor an exit walks all instances.
// Borrows the instances.
class TaskTable {
public:
    using State = TaskInstance::state_code;

    explicit TaskTable(const Step& step);

    const std::vector<TaskInstance*>& all() const { return _instances; }
    // These give null when there is none.
    TaskInstance* findTaskInstance(int id) const;
    TaskInstance* firstReady() const;
    std::vector<TaskInstance*> inState(State state) const;
    bool allAre(State state) const { return _byState[state].size() == _instances.size(); }

    // One process can stand for several instances, which are then assumed running and change their state together.
    void assumeRunning(TaskInstance& instance);
    void changeTaskState(TaskInstance& instance, State state);
    void setTasksStatus(State state);
    // This one instance, without a log line.
    void setState(TaskInstance& instance, State state);

private:
    void logAndSet(TaskInstance& instance, State state);

    std::vector<TaskInstance*> _instances;
    std::unordered_map<const TaskInstance*, int> _positions;
    std::unordered_map<int, TaskInstance*> _byId;
    std::array<std::set<int>, TaskInstance::STATE_CANCELED + 1> _byState; // positions
    std::vector<TaskInstance*> _assumedRunning;
};

} // namespace starter
