// The orders to checkpoint or migrate a step, and the updates that report on them.
#pragma once

#include "fwork/CmdParms.h"
#include "job/Credential.h"
#include "job/Limits.h"

// Which of the directories "ckpt_0" and "ckpt_1" holds the last complete checkpoint: the one that the link "current"
// beside them names. -1 when there is none.
int getKelvaneCkptTag(const string& directory);

class KelvaneCkptParms : public CmdParms {
public:
    enum ckpt_type : int {
        CKPT_NONE,
        CKPT_AND_CONTINUE,
        CKPT_AND_TERMINATE,
        CKPT_AND_HOLD,
        CKPT_AND_VACATE,
        CKPT_AND_FLUSH,
        CKPT_ABORT
    };

    QV_Type sub_type() const override { return QV_KelvaneCkptParmsType; }
    const AttributeTable& attributes() const override;

    string stepId;
    string requestingHost;
    ckpt_type ckptType = CKPT_NONE;
    string kelvaneJobId;
    string directory;
    string scheddHost;
    bool softLimitExceeded = false;
    QvLimit timeLimit{LIMIT_CKPT_TIME};
    Ref<Credential> credential;
};

class CkptUpdateData : public Context {
public:
    enum event_code : int { CKPT_REQUEST, CKPT_START, CKPT_END, CKPT_STATUS, CKPT_START_FAIL, CKPT_REMOTE };

    QV_Type sub_type() const override { return QV_CkptUpdateType; }
    const AttributeTable& attributes() const override;
    const char* eventName() const;

    string stepId;
    event_code event = CKPT_START;
    time_t startTime = 0;
    time_t endTime = 0;
    int returnCode = 0;
    string errorMsg;
};

class MigrateParms : public CmdParms {
public:
    enum migrate_type : int { MIGRATE_START, MIGRATE_ABORT, MIGRATE_RESUME };

    QV_Type sub_type() const override { return QV_MigrateParmsType; }
    const AttributeTable& attributes() const override;
    const char* migrateTypeName() const;

    string stepId;
    string kelvaneJobId;
    migrate_type migrateType = MIGRATE_START;
    bool forwardMessages = false;
    Strings sourceHosts;
    Strings targetHosts;
    string scheddHost;
    Ref<Credential> credential;
};

class MigrateUpdateData : public Context {
public:
    enum event_code : int { MIGRATE_READY, MIGRATE_PAUSED, MIGRATE_END, MIGRATE_MESSAGE, MIGRATE_VERIFY };
    enum migrate_ret_code : int { MIGRATE_OK, MIGRATE_FAILED, MIGRATE_FAILED_VACATE_JOB };
    enum update_origin : int { UPDATE_FROM_CM, UPDATE_FROM_STARTD, UPDATE_FROM_SCHEDD, UPDATE_FROM_MASTER };

    QV_Type sub_type() const override { return QV_MigrateUpdateType; }
    const AttributeTable& attributes() const override;

    string stepId;
    event_code event = MIGRATE_READY;
    migrate_ret_code returnCode = MIGRATE_OK;
    std::vector<int> migrateStatus; // for each source host
    string message;
    update_origin sendingProcess = UPDATE_FROM_SCHEDD;
};
