// Machines and task instances for a step's nodes.
#include "job/Placement.h"

#include <algorithm>

namespace {

// Deals hosts out to a step's nodes and creates the task instances that run there. placeStep cuts
// the list into consecutive slices, one for each node, and placeNode turns a slice into machines
// and instances.
void addInstance(Task& task, int id, const QvMachine& machine)
{
    const Ref<TaskInstance> instance = makeRef<TaskInstance>();
    instance->id = id;
    instance->machine = machine.name;
    task.instances.insert_last(instance);
}

} // namespace

void placeStep(Step& step, const Strings& hosts)
{
    auto next = hosts.begin();
    for (Node* const node : step.nodes) {
        const long left = hosts.end() - next;
        // With six hosts and maxInstances of 2 and 3, the first node gets two and the last one
        // four. The clamp stops at the end of the list when hosts run short.
        const auto end = next + (node == step.nodes.last() ? left : std::clamp<long>(node->maxInstances, 0, left));
        placeNode(step, *node, Strings(next, end));
        next = end;
    }
}

void placeNode(Step& step, Node& node, const Strings& hosts)
{
    int nextId = step.taskInstanceCount();
    for (const string& host : hosts) {
        const Ref<QvMachine> machine = QvMachine::locate(host);
        node.machines.edit().add(*machine);
        step.addMachine(*machine);
        for (Task* const task : node.tasks) {
            // A master task takes no number from nextId, and gets no second instance if placeNode
            // runs again.
            if (!task->isMaster())
                for (int made = 0; made < task->instancesPerMachine; ++made)
                    addInstance(*task, nextId++, *machine);
            else if (task->instances.empty())
                addInstance(*task, TaskInstance::MasterId, *machine);
        }
    }
}
