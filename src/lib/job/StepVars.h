// What the user said about a step.
#pragma once

#include "job/Limits.h"
#include "sdo/Context.h"
#include "sdo/Lazy.h"
#include "util/Text.h"

enum : QV_Specification {
    QV_VarStepVarsClass = 32001,
    QV_VarStepVarsGroup,
    QV_VarStepVarsAccount,
    QV_VarStepVarsFlags,
    QV_VarStepVarsEnvironment,
    QV_VarStepVarsInitialDir,
    QV_VarStepVarsInput,
    QV_VarStepVarsOutput,
    QV_VarStepVarsError,
    QV_VarStepVarsShell,
    QV_VarStepVarsNotification,
    QV_VarStepVarsHold,
    QV_VarStepVarsStartDate,
    QV_VarStepVarsImageSize,
    QV_VarStepVarsLimits,
    QV_VarStepVarsCheckpoint,
    QV_VarStepVarsCkptDir,
    QV_VarStepVarsCkptFile,
    QV_VarStepVarsCkptExecuteDir,
    QV_VarStepVarsCkptExecuteDirSource,
    QV_VarStepVarsCkptInterval,
    QV_VarStepVarsCkptControl,
    QV_VarStepVarsComment,
    QV_VarStepVarsNotifyUser,
    QV_VarStepVarsParallelPath,
    QV_VarStepVarsClusterOption,
    QV_VarStepVarsDstgDependency,
    QV_VarStepVarsKelvaneJobId,
    QV_VarStepVarsBlocking,
    QV_VarStepVarsBlockingFactor,
    QV_VarStepVarsLargePage,
    QV_VarStepVarsSmtRequired,
    QV_VarStepVarsEnergyPolicyTag,
    QV_VarStepVarsPerfVariation,
    QV_VarStepVarsMaxPerfDecreaseAllowed,
    QV_VarStepVarsEnergySavingReq,
};

enum StepVarsFlag : int {
    STEPVARS_FLAG_RESTART = 1 << 0,
    STEPVARS_FLAG_RESTART_FROM_CKPT = 1 << 1,
    STEPVARS_FLAG_RESTART_ON_SAME_NODES = 1 << 2,
    STEPVARS_FLAG_COSCHEDULE = 1 << 5,
    STEPVARS_FLAG_MPICHJOB = 1 << 6,
    STEPVARS_FLAG_KELVANE_JOB = 1 << 8,
    STEPVARS_FLAG_SCALE_ACROSS = 1 << 9,
    STEPVARS_FLAG_DSTG_DEPENDENT = 1 << 10,
    STEPVARS_FLAG_STAGE_IN = 1 << 11,
    STEPVARS_FLAG_STAGE_OUT = 1 << 12,
};

// Part of its step, whose lock guards it.
class StepVars : public Context {
public:
    enum checkpoint_t : int {
        USER_INITIATED = 0,
        SYSTEM_INITIATED = 1,
        CHECKPOINT_NO = 2,
        CHECKPOINT_YES = 3,
        CHECKPOINT_REF = 4,
        CHECKPOINT_INTERVAL = 5,
    };
    enum ckpt_execute_dir_source_t : int { NOT_SET = 0, FROM_CONFIG = 1, FROM_JOB = 2 };
    enum hold_t : int { NO_HOLD = 0, USER_HOLD = 1, SYSTEM_HOLD = 2, USERSYS_HOLD = 3, REF_HOLD = 4 };
    enum notification_t : int {
        NOTIFY_ALWAYS = 0,
        NOTIFY_ERROR = 1,
        NOTIFY_START = 2,
        NOTIFY_NEVER = 3,
        NOTIFY_COMPLETE = 4,
        NOTIFY_REF = 5,
        NOTIFY_ENERGY_DATA_ERROR = 6,
    };
    enum blocking_t : int { BLOCKING_UNSPECIFIED = 0, BLOCKING_UNLIMITED = 1, BLOCKING_FACTOR = 2 };
    enum large_page_t : int { QV_LARGE_PAGE_NONE = 0, QV_LARGE_PAGE_ADVISORY = 1, QV_LARGE_PAGE_MANDATORY = 2 };
    enum SMTRequiredState : int { SMT_OFF = 0, SMT_ON = 1, SMT_AS_IS = 2 };

    static constexpr int NoEnergyRequest = INT_MIN;

    struct CheckpointFiles {
        string ckptDir;
        string ckptFile;
        string ckptExecuteDir;
        ckpt_execute_dir_source_t ckptExecuteDirSource = NOT_SET;
        int interval = 0;
        int control = 0; // nonzero asks for a checkpoint control file
    };

    // What few steps have.
    struct Options {
        string comment;
        string notifyUser;
        string parallelPath;
        string clusterOption;
        string dstgDependency;
        string kelvaneJobId;
        blocking_t blocking = BLOCKING_UNSPECIFIED;
        int blockingFactor = 0;
        large_page_t largePage = QV_LARGE_PAGE_NONE;
        SMTRequiredState smtRequired = SMT_AS_IS;
        string EnergyPolicyTag;
        int PerfVariation = NoEnergyRequest;
        int MaxPerfDecreaseAllowed = NoEnergyRequest;
        int EnergySavingReq = NoEnergyRequest;
    };

    QV_Type sub_type() const override { return QV_StepVarsType; }
    const AttributeTable& attributes() const override;

    bool has(StepVarsFlag flag) const { return (flags & flag) != 0; }
    bool restartFromCkpt() const { return has(STEPVARS_FLAG_RESTART_FROM_CKPT); }
    bool mpichJob() const { return has(STEPVARS_FLAG_MPICHJOB); }
    bool kelvaneJob() const { return has(STEPVARS_FLAG_KELVANE_JOB); }
    bool isCheckpointable() const { return checkpoint != CHECKPOINT_NO; }

    string jobClass;
    string group;
    string account;
    Strings environment; // never sent to a command
    string initialDir;
    string inputFile = "/dev/null";
    string outputFile = "/dev/null";
    string errorFile = "/dev/null";
    string shell;
    int flags = 0;
    notification_t notification = NOTIFY_COMPLETE;
    hold_t hold = NO_HOLD;
    checkpoint_t checkpoint = CHECKPOINT_NO;
    time_t startDate = 0;
    long imageSize = 0; // kilobytes
    Lazy<StepLimits> limits;
    Lazy<CheckpointFiles> ckpt;
    Lazy<Options> options;
};
