// A job step: what is scheduled, run and listed as one.
#pragma once

#include "job/Node.h"
#include "job/Status.h"
#include "job/StepVars.h"
#include "job/TorvexBlock.h"
#include "thread/Locks.h"

class Job;

enum : QV_Specification {
    QV_VarStepId = 50001,
    QV_VarStepNumber,
    QV_VarStepName,
    QV_VarStepVars,
    QV_VarStepMode,
    QV_VarStepState,
    QV_VarStepPreviousState,
    QV_VarStepStateEnteredTime,
    QV_VarStepFlags,
    QV_VarStepSharing,
    QV_VarStepUmask,
    QV_VarStepEligibleTime,
    QV_VarStepDispatchTime,
    QV_VarStepStartTime,
    QV_VarStepCompletionDate,
    QV_VarStepCompletionCode,
    QV_VarStepStartCount,
    QV_VarStepCheckpointing,
    QV_VarStepPreemptable,
    QV_VarStepUsage,
    QV_VarStepNodes,
    QV_VarStepMachines,
    QV_VarStepRSet,
    QV_VarStepTorvexBlock,

    QV_VarStepResourceReqs = 50101,
    QV_VarStepAdapterReqs,
    QV_VarStepNetworkUsages,
    QV_VarStepNumberOfNetworks,
    QV_VarStepDependency,
    QV_VarStepTaskGeometry,
    QV_VarStepMonitorProgram,
    QV_VarStepMonitorArguments,
    QV_VarStepTopologyGroup,
    QV_VarStepTopologyRequirement,
    QV_VarStepIslandCounts,
    QV_VarStepPsid,
    QV_VarStepPreemptWaitList,
    QV_VarStepPreemptionCount,
    QV_VarStepHoldUntil,
    QV_VarStepLastGoodCkptStartTime,
    QV_VarStepStartMailText,
    QV_VarStepDstgInExitCode,
    QV_VarStepFanOut,
    QV_VarStepTrace,
    QV_VarStepTaskMigration,
    QV_VarStepAdapterPreemptable,
    QV_VarStepScaleAcrossClusters,

    QV_VarStepEnergyFlags = 50201,
    QV_VarStepEnergyTag,
    QV_VarStepCpuFrequency,
    QV_VarStepPowerPerMachine,
    QV_VarStepEstimatedTime,
    QV_VarStepPerfDegradation,
    QV_VarStepEnergySaving,

    QV_VarClusterAttributeName = 76001,
    QV_VarClusterAttributeMachines,
};

using MachineStatusSet = AttributedSetX<QvMachine, Status>;

// The machines that a step which runs across clusters has in one of them.
class QvClusterAttribute : public Context {
public:
    QV_Type sub_type() const override { return QV_LmClusterAttributeType; }
    const AttributeTable& attributes() const override;

    string clusterName;
    MachineStatusSet machines;
};

// What makes a step a member of its job.
class JobStep : public Context {
public:
    // Null for a step that is in no job's list. The job's lock guards it.
    Job* job() const { return _job; }

    Ref<Element> key() const override { return allocate_int(number); }
    bool matches(const Element& key) const override;

    string id; // the job's id, a dot and the number; fixed once another thread can see the step
    int number = 0;
    string name;
    StepVars stepVars;

private:
    friend class StepList;

    Job* _job = nullptr;
};

// Its lock guards all its members, nodes and statuses, and is taken after its job's.
// A program with a subclass of its own registers that with ContextFactory for QV_StepType.
class Step : public JobStep {
public:
    enum state_code : int {
        STATE_IDLE = 0,
        STATE_PENDING = 1,
        STATE_STARTING = 2,
        STATE_RUNNING = 3,
        STATE_COMPLETE_PENDING = 4,
        STATE_REJECT_PENDING = 5,
        STATE_REMOVE_PENDING = 6,
        STATE_VACATE_PENDING = 7,
        STATE_COMPLETED = 8,
        STATE_REJECTED = 9,
        STATE_REMOVED = 10,
        STATE_VACATED = 11,
        STATE_CANCELED = 12,
        STATE_NOTRUN = 13,
        STATE_TERMINATED = 14,
        STATE_UNEXPANDED = 15,
        STATE_SUBMISSION_ERR = 16,
        STATE_HOLD = 17,
        STATE_DEFERRED = 18,
        STATE_NOTQUEUED = 19,
        STATE_PREEMPTED = 20,
        STATE_PREEMPT_PENDING = 21,
        STATE_RESUME_PENDING = 22,
        STATE_MIGRATE_PENDING = 23,
        STATE_MIGRATE_RUNNING = 24,
        STATE_MIGRATE_PAUSED = 25,
        STATE_MIGRATE_TERMINATING = 26,
    };
    enum parallel_mode : int { SERIAL = 0, PARALLEL = 1, PVM = 2, NQS = 3, TORVEX = 4, MPICH = 5 };
    enum _sharingType : int { SHARED = 0, SHARED_STEP = 1, NOT_SHARED_STEP = 2, NOT_SHARED = 3, SLICE_NOT_SHARED = 4 };
    enum flag_bits : int {
        FLAG_JOB_USER_EXITS_OK = 1,
        FLAG_MOVE_JOB_HOLD = 2,
        FLAG_SYSTEM_HOLD = 8,
        FLAG_USER_HOLD = 16,
        FLAG_BULKXFER = 4096,
        FLAG_USERXFER = 16384,
        FLAG_MODIFY_HOLD = 32768,
    };
    enum energy_flag_bits : int { FLAG_ENERGY_ON = 1, FLAG_ENERGY_FIRSTTIMERUN = 2 };

    // What few steps have.
    struct Details {
        ResourceReqList resourceReqs;
        std::vector<AdapterReq> adapterReqs;
        std::vector<QvNetworkUsage> networkUsages;
        int number_of_networks = -1;
        string dependency;
        string taskGeometry;
        string monitorProgram;
        string monitorArguments;
        string topologyGroup;
        string topologyRequirement;
        std::vector<int> islandCounts;
        string psid; // of the step for which the system preempted this one
        Strings preemptWaitList;
        int preemptionCount = 0;
        time_t holdUntil = 0;
        time_t lastGoodCkptStartTime = 0;
        string startMailText;   // when set, the scheduler has told the user of the start
        int dstgInExitCode = 0; // the wait status of the stage-in step
        int fanOut = 0;
        bool trace = false;
        bool taskMigrationInProgress = false;
        bool isAdapterPreemptable = false;
        ContextList<QvClusterAttribute> scaleAcrossClusters;
    };

    // What the scheduler expects of an energy-aware step.
    struct Energy {
        int flags = 0;
        string tag;
        int cpuFrequency = 0;       // kHz
        double powerPerMachine = 0; // watts
        int estimatedTime = 0;      // seconds
        double perfDegradation = 0; // percent
        double energySaving = 0;    // percent
    };

    QV_Type sub_type() const override { return QV_StepType; }
    const AttributeTable& attributes() const override;
    void contextLock(QvStream* stream) override;
    void contextReadLock(QvStream* stream) override;
    void contextUnLock(QvStream* stream) override;
    int get_ref(const char* label) override;
    int rel_ref(const char* label) override;

    // The id, "@" and the job's scheduler host.
    string resmgrid() const;

    state_code state() const { return _state; }
    // A change is logged, and keeps the previous state and its own time.
    void state(state_code next);
    static const char* stateName(state_code code);
    const char* stateName() const { return stateName(_state); }
    // Whether the step still holds its machines.
    bool isRunningLike() const;

    bool isUserExitOk() const { return (flags & FLAG_JOB_USER_EXITS_OK) != 0; }
    bool userHold() const { return (flags & FLAG_USER_HOLD) != 0; }
    bool systemHold() const { return (flags & (FLAG_MOVE_JOB_HOLD | FLAG_SYSTEM_HOLD | FLAG_MODIFY_HOLD)) != 0; }
    bool bulkXfer() const { return (flags & FLAG_BULKXFER) != 0; }
    bool scaleAcross() const { return stepVars.has(STEPVARS_FLAG_SCALE_ACROSS); }
    bool isDstgDependent() const;
    // A stage-in step passes its completion code on as the staging result.
    void setExitCodeForDstgSteps();

    // These give null when there is none.
    Task* masterTask() const;
    Task* getAnyNonMasterTask() const;
    const QvMachine* getFirstMachine() const { return machines->empty() ? nullptr : &(*machines)[0].object; }
    // Empty when the master task has no instance.
    string masterTaskMachine() const;
    // The machines of all nodes.
    int nodeCount() const;
    // The instances that have a task id: all but the master task's.
    int taskInstanceCount() const;
    // Node by node and task by task, the master task's included.
    template <class Visitor>
    void traverseTaskInstances(Visitor&& visit) const
    {
        for (const Node* const node : nodes)
            for (const Task* const task : node->tasks)
                for (TaskInstance* const instance : task->instances)
                    visit(*instance);
    }

    // The machine's status, which is new when the step did not have the machine.
    Status& addMachine(QvMachine& machine) { return machines.edit().add(machine); }
    // Makes every machine of a node a machine of the step.
    void refreshMachineList();
    // What the step, its machines and its task instances hold of a consumable resource.
    long accountingTotalConsumableUsed(std::string_view resource) const;

    parallel_mode mode = SERIAL;
    int flags = 0;
    _sharingType sharing = SHARED;
    int rc = 0;
    int startCount = 0;
    bool checkpointing = false;
    bool preemptable = false;
    string umask = "----W--W-"; // the letters of the permissions that are masked
    time_t eligibleTime = 0;
    time_t dispatchTime = 0;
    time_t startTime = 0;
    time_t completed = 0;
    ContextList<Node> nodes;
    Lazy<MachineStatusSet> machines;
    Lazy<rusage64> stepUsage;
    Lazy<RSetReq> rset;
    Lazy<TorvexBlock> torvex;
    Lazy<Details> details;
    Lazy<Energy> energy;

protected:
    // What a subclass adds to the lines that trace references.
    virtual string referenceTraceSuffix() const { return {}; }

private:
    state_code _state = STATE_IDLE;
    state_code _previousState = STATE_IDLE;
    time_t stateEnteredTime = 0;
};

template <LockType Type>
struct ScopedStepLock : ScopedLock<Type> {
    explicit ScopedStepLock(const Step& step, std::source_location place = std::source_location::current())
        : ScopedLock<Type>(step.lock(), {step.id.c_str(), LockName::Step}, place)
    {}
};

using StepReadLock = ScopedStepLock<ReadLockType>;
using StepWriteLock = ScopedStepLock<WriteLockType>;
