// The environment of each kind of program, and the variables that the job managers set along the way.
#pragma once

#include "starter/EnvironmentBase.h"

namespace starter {

class Environment : public EnvironmentBase {
public:
    using EnvironmentBase::EnvironmentBase;

    Strings getPrologEnv() const { return prolog_env; }
    Strings getUeEpilogEnv() const { return concatenated({&task_env, &step_env, &user_env, &prolog_env, &epilog_env}); }
    // Of the user set it holds only what cannot steer the administrator's program.
    Strings getEpilogEnv() const;
    // What qvrunproxy gets.
    Strings getSSHEnv() const { return concatenated({&step_env, &user_env, &prolog_env}); }
    // Nothing of the user's: sshd runs as root.
    Strings getSshdEnv() const { return concatenated({&task_env, &prolog_env}); }

    // USER, HOME and SHELL stay empty for qvsetpenv to fill.
    void initTaskEnv();
    void initRSetEnv();

    void setPrologExitStatus(int status) { record(epilog_env, "CORVAL_PROLOG_EXIT_CODE", string(status)); }
    void setUePrologExitStatus(int status) { record(epilog_env, "CORVAL_USER_PROLOG_EXIT_CODE", string(status)); }
    void setMasterExitStatus(int status) { record(epilog_env, "CORVAL_JOB_STEP_EXIT_CODE", string(status)); }

    void setPzRmExecString(const string& value) { setOrAdd("PZ_RM_EXEC_STRING", value); }
    void setPwdVar(const string& directory) { setOrAdd("PWD", directory); }
    void setMigrateState() { setOrAdd("PZ_RM_MIGRATE", "yes"); }
    void setCkptFile();
    void changeCkptFile();
    // Only where the user has set MP_CHECKPOINT.
    void setCkptState(const char* state);
    // Appends the lines that a restarted launcher needs, and gives their number.
    int setRestartEnv(string& out) const;

    // Refills the user and prolog sets from the status file of an earlier starter.
    bool restore();

private:
    void setOrAdd(const string& name, const string& value);
};

} // namespace starter
