// The attributes of tasks and their instances; binding an instance to its processors.
#include "job/Task.h"

#include "job/StateNames.h"
#include "sdo/Attribute.h"

#include <sched.h>

const AttributeTable& TaskInstance::attributes() const
{
    static const AttributeTable table = AttributeTable::of<TaskInstance>({
        ATTRIBUTE(QV_VarTaskInstanceId, &TaskInstance::id),
        ATTRIBUTE(QV_VarTaskInstanceState, &TaskInstance::state),
        ATTRIBUTE(QV_VarTaskInstanceMachine, &TaskInstance::machine),
        ATTRIBUTE(QV_VarTaskInstanceCpuUsage, &TaskInstance::cpuUsage),
        ATTRIBUTE(QV_VarTaskInstanceRsetName, &TaskInstance::rsetName),
    });
    return table;
}

const char* TaskInstance::stateName(state_code code)
{
    return nameAmong(TaskStateNames, code);
}

void TaskInstance::setupRSet(string& names) const
{
    if (rsetName.empty())
        return;
    if (!names.empty())
        names += ' ';
    names += rsetName;
}

bool TaskInstance::attachRSet() const
{
    if (cpuUsage.cpus.empty())
        return true;
    cpu_set_t processors;
    CPU_ZERO(&processors);
    for (const int cpu : cpuUsage.cpus)
        CPU_SET(cpu, &processors);
    return sched_setaffinity(_pid, sizeof processors, &processors) == 0;
}

string TaskVars::executableBase() const
{
    return executable.substr(executable.rfind('/') + 1);
}

string TaskVars::executablePath() const
{
    const int slash = executable.rfind('/');
    return slash < 0 ? "." : slash == 0 ? "/" : executable.substr(0, slash);
}

const AttributeTable& Task::attributes() const
{
    static const AttributeTable table = AttributeTable::of<Task>({
        ATTRIBUTE(QV_VarTaskType, &Task::taskType),
        ATTRIBUTE(QV_VarTaskName, &Task::name),
        ATTRIBUTE(QV_VarTaskExecutable, &Task::taskVars, &TaskVars::executable),
        ATTRIBUTE(QV_VarTaskExecArgs, &Task::taskVars, &TaskVars::execArgs),
        ATTRIBUTE(QV_VarTaskExecutableSize, &Task::taskVars, &TaskVars::executableSize),
        ATTRIBUTE(QV_VarTaskResourceReqs, &Task::resourceReqs),
        ATTRIBUTE(QV_VarTaskInstancesPerMachine, &Task::instancesPerMachine),
        ATTRIBUTE(QV_VarTaskInstances, &Task::instances),
    });
    return table;
}
