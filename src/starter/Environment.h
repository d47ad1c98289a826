// The environment of each kind of program, and the variables that the job managers set along the way.
#pragma once

#include "starter/EnvironmentBase.h"

namespace starter {

class Environment : public EnvironmentBase {
public:
    using EnvironmentBase::EnvironmentBase;

    Strings getPrologEnv() const { return prolog_env; }
    Strings getUeEpilogEnv() const { return concatenated({&task_env, &step_env, &user_env, &prolog_env, &epilog_env}); }
    // Of the user set it holds only what cannot steer the administrator's program, and nothing of the user's under a
    // name that the starter sets for some kind of step or a login name.
    Strings getEpilogEnv() const;
    // What qvrunproxy gets.
    Strings getSSHEnv() const { return concatenated({&step_env, &user_env, &prolog_env}); }
    // Nothing of the user's: sshd runs as root.
    Strings getSshdEnv() const { return concatenated({&task_env, &prolog_env}); }

    // USER, HOME and SHELL stay empty for qvsetpenv to fill.
    void initTaskEnv();
    void initRSetEnv();

    void setPrologExitStatus(int status) { recordExit(Variable::PrologExitCode, status); }
    void setUePrologExitStatus(int status) { recordExit(Variable::UserPrologExitCode, status); }
    void setMasterExitStatus(int status) { recordExit(Variable::JobStepExitCode, status); }

    void setPzRmExecString(const string& value) { setOrAdd(Variable::PzRmExecString, value); }
    void setPwdVar(const string& directory) { setOrAdd(Variable::Pwd, directory); }
    void setMigrateState() { setOrAdd(Variable::PzRmMigrate, "yes"); }
    void setCkptFile();
    void changeCkptFile();
    // Only where the user has set MP_CHECKPOINT.
    void setCkptState(const char* state);
    // Appends the lines that a restarted launcher needs, and gives their number.
    int setRestartEnv(string& out) const;

    // Refills the user and prolog sets from the status file of an earlier starter, the entries that it set itself
    // included.
    bool restore();

private:
    void recordExit(Variable variable, int status) { record(epilog_env, entryOf(variable, string(status))); }
};

} // namespace starter
