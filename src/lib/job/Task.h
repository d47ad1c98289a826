// A program of a step, and the instances in which it runs.
#pragma once

#include "job/Requests.h"
#include "sdo/ContextList.h"

#include <sys/types.h>

enum : QV_Specification {
    QV_VarTaskType = 35001,
    QV_VarTaskName,
    QV_VarTaskExecutable,
    QV_VarTaskExecArgs,
    QV_VarTaskExecutableSize,
    QV_VarTaskResourceReqs,
    QV_VarTaskInstancesPerMachine,
    QV_VarTaskInstances,

    QV_VarTaskInstanceId = 37001,
    QV_VarTaskInstanceState,
    QV_VarTaskInstanceMachine,
    QV_VarTaskInstanceCpuUsage,
    QV_VarTaskInstanceRsetName,
};

// Part of its step, whose lock guards it.
class TaskInstance : public Context {
public:
    enum state_code : int {
        STATE_PENDING = 0,
        STATE_READY = 1,
        STATE_RUNNING = 2,
        STATE_COMPLETED = 3,
        STATE_REJECTED = 4,
        STATE_REMOVED = 5,
        STATE_VACATED = 6,
        STATE_CANCELED = 7,
    };
    static constexpr int MasterId = -1;

    QV_Type sub_type() const override { return QV_TaskInstanceType; }
    const AttributeTable& attributes() const override;

    static const char* stateName(state_code code);
    const char* stateName() const { return stateName(state); }
    bool isTerminated() const { return state >= STATE_COMPLETED; }
    const std::vector<int>& getProcIds() const { return cpuUsage.cpus; }

    void setPid(pid_t pid) { _pid = pid; }
    // Adds the name of the instance's resource set, if it has one, to a list separated by blanks.
    void setupRSet(string& names) const;
    // Binds the process of setPid, else the calling one, to the instance's processors, if it has any.
    bool attachRSet() const;

    int id = MasterId;
    state_code state = STATE_PENDING;
    string machine;
    CpuUsage cpuUsage;
    string rsetName;
    bool assumedRunning = false; // the starter's own mark; it does not travel

private:
    pid_t _pid = 0;
};

struct TaskVars {
    string executable;
    string execArgs;
    long executableSize = 0;

    // The executable's file name, and its directory: "." for a bare name.
    string executableBase() const;
    string executablePath() const;
};

// Part of its step, whose lock guards it.
class Task : public Context {
public:
    enum _task_type : int { UNSPECIFIED = 0, MASTER = 1, PARALLEL = 2 };

    QV_Type sub_type() const override { return QV_TaskType; }
    const AttributeTable& attributes() const override;

    bool isMaster() const { return taskType == MASTER; }
    TaskInstance* getFirstTaskInstance() const { return instances.first(); }

    _task_type taskType = UNSPECIFIED;
    int instancesPerMachine = 1; // as requested
    string name;
    TaskVars taskVars;
    ResourceReqList resourceReqs; // of each instance
    ContextList<TaskInstance> instances;
};
