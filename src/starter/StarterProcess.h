// A child of the starter: a prolog or epilog, the privilege check, a task or sshd.
#pragma once

#include "thread/Process.h"
#include "util/UserId.h"

class TaskInstance;

namespace starter {

class JobMgr;

// Owned by the job manager's process list. The job manager sets the child up and hears of its end, by its type.
class StarterProcess : public Process {
public:
    enum process_type { PROLOG, UE_PROLOG, CHECK_PRIV, MASTER_TASK, TASK, EPILOG, UE_EPILOG, SSHD };
    // The exit statuses of a child that never got as far as its program.
    enum { CredentialsFailed = 1, CheckPrivExecFailed = 4, StartupFailed = 255 };

    // `instance` is the one that a task or sshd stands for.
    StarterProcess(process_type type, JobMgr& manager, TaskInstance* instance = nullptr)
        : type(type), task_inst(instance), job_mgr(manager)
    {}

    // The standard descriptors are /dev/null unless the caller changes them.
    static ProcessArgs argumentsFor(Strings words, Strings environment);
    // The child leads a process group. With a user, it executes the program through qvsetpenv.
    // False, with errno, when there is no child.
    bool start(ProcessArgs arguments, const string& user);

    // Continues the group first, so that the signal arrives.
    void signalProcessGroup(int signal);
    const char* name() const;
    bool isTask() const { return type == MASTER_TASK || type == TASK || type == SSHD; }

    const process_type type;
    TaskInstance* const task_inst;
    string task_cmd;
    bool stdioToFiles = false; // an MPICH task that opens the step's files
    bool startup_failed = false;

protected:
    void terminated() override;

    JobMgr& job_mgr;

private:
    bool initialize() override;
    void execIt(const ProcessArgs& arguments, char* const* argv, char* const* environment) override;
    void exec_failure() override;

    string _user;
    string _command;
    string _directoryProblem;
};

} // namespace starter
