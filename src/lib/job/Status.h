// How a step fares on one machine.
#pragma once

#include "job/Usage.h"
#include "sdo/Context.h"
#include "sdo/Lazy.h"

enum : QV_Specification {
    QV_VarStatusState = 38001,
    QV_VarStatusRememberedState,
    QV_VarStatusMessage,
    QV_VarStatusMessageLevel,
    QV_VarStatusExitStatus,
    QV_VarStatusStepUsage,
    QV_VarStatusStarterUsage,
};

// The starter keeps it and reports it. Its step's lock guards it.
class Status : public Context {
public:
    enum state_code : int {
        STATE_IDLE = 0,
        STATE_PENDING = 1,
        STATE_READY = 2,
        STATE_SOME_RUNNING = 3,
        STATE_RUNNING = 4,
        STATE_SUSPENDED = 5,
        STATE_COMPLETE_PENDING = 6,
        STATE_REJECT_PENDING = 7,
        STATE_REMOVE_PENDING = 8,
        UNUSED_STATE_0 = 9,
        STATE_VACATE_PENDING = 10,
        STATE_COMPLETED = 11,
        STATE_REJECTED = 12,
        STATE_REMOVED = 13,
        STATE_MACHINE_DOWN = 14,
        STATE_VACATED = 15,
        STATE_CANCELED = 16,
        STATE_UNINITIALIZED = 17,
        STATE_PREEMPTED = 18,
        STATE_PREEMPT_PENDING = 19,
        STATE_RESUME_PENDING = 20,
        STATE_MIGRATE_PENDING = 21,
        STATE_MIGRATE_RUNNING = 22,
        STATE_MIGRATE_PAUSED = 23,
        STATE_MIGRATE_TERMINATING = 24,
    };
    enum msg_level_code : int { MSG_NONE = 0, MSG_INFO = 1, MSG_ERROR = 2 };

    QV_Type sub_type() const override { return QV_StatusType; }
    const AttributeTable& attributes() const override;

    // The enumerator without "STATE_"; "UNKNOWN" for any other number.
    static const char* stateName(state_code code);
    const char* stateName() const { return stateName(state); }
    static bool isTerminated(state_code code) { return code >= STATE_COMPLETED && code <= STATE_CANCELED; }
    bool isTerminated() const { return isTerminated(state); }

    // Adds a line to the message, which keeps the gravest level.
    void setMessage(const string& text, msg_level_code level);
    void accumRusage(const rusage& process) { stepUsage.edit() += process; }
    // Records what the calling process has used.
    void setStarterRusage();

    state_code state = STATE_IDLE;
    state_code rememberedState = STATE_IDLE;
    string message;
    msg_level_code messageLevel = MSG_NONE;
    int exitStatus = 0; // the master task's wait status
    Lazy<rusage64> stepUsage;
    Lazy<rusage64> starterUsage;
};
