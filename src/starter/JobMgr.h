// The job manager: carries a step through its life on this node.
#pragma once

#include "fwork/Mailer.h"
#include "job/Job.h"
#include "starter/Environment.h"
#include "starter/Messages.h"
#include "starter/StatusMgr.h"
#include "thread/Timer.h"

#include <list>
#include <memory>

namespace starter {

// The road of a step is a chain of stages:
//
//     runJob, prolog, continueSetup, user prolog, privilege check, setupComplete, tasks,
//     cleanupJob, user epilog, epilog, stepComplete
//
// A stage starts a child, whose exit leads to the next one, or goes on at once. One that fails calls stepError,
// which signals what is running; the last exit then leads to cleanupJob. stepComplete ends the process, so any
// operation here may never return. Operations that give a bool give false when they have ended the step.
class JobMgr {
public:
    enum trunc_flag { TRUNC_FILE = O_TRUNC, APPEND_FILE = O_APPEND };

    // The job has at least one step, and the first is the one to run.
    explicit JobMgr(Ref<Job> job);
    JobMgr(const JobMgr&) = delete;
    virtual ~JobMgr() = default;

    void runJob();
    // In place of runJob, when an earlier starter of the step has died.
    void jobRecovery();

    Job& job() const { return *the_job; }
    Step& step() const { return the_step; }
    // With the task instances of every node, where this node needs them.
    Step& fullStep() const;
    Credential& credential() const { return the_job->credential; }
    StatusMgr& statusMgr() { return status_mgr; }
    const Environment& environment() const { return env; }

    // Orders (JobMgrOrders.cpp)
    void vacateOrder();
    void removeOrder();
    void rejectOrder(const string& reason);
    void flushOrder();
    void killOrder();
    void completeOrder();
    void rejectjobStep(const string& message, Status::state_code state);
    virtual void suspendOrder();
    void resumeOrder();
    void signalStep(int signal);
    // Kinds 0 to 5: the hard and the soft limit of CPU time, wall clock time and checkpoint time.
    void jobLimitExceeded(int kind);

    // Requests that only some kinds of step serve
    virtual void initiateExecOrder() {}
    virtual void runSlaveTask(FileDesc /*socket*/, int /*command*/) {}
    void runSSHD(FileDesc socket);
    virtual void updateTaskPids(const std::vector<int>& pids) = 0;
    virtual void setMasterHostPort(const string& /*host*/, int /*port*/) {}
    virtual void processTaskStatus(int /*taskId*/, int /*status*/, const string& /*host*/, bool /*limitExceeded*/) {}

    // A Torvex step is over when its master task has exited and the launch tool has said so (JobMgrCompletion.cpp).
    void torvexLaunchBegins();
    void torvexLaunchEnded();

    // For the children (JobMgrProcesses.cpp, JobMgrChild.cpp). The first two run between fork and exec.
    void initChild(const StarterProcess& process);
    [[noreturn]] void startupFailure(const string& message);
    void childStartupFailure(int pid, const string& message);
    // Deletes the process, unless it is a Torvex master task that has to wait.
    void childExit(StarterProcess& process);

protected:
    using ProcessPointer = std::unique_ptr<StarterProcess>;

    const StepVars& vars() const { return the_step.stepVars; }
    int processCount() const { return static_cast<int>(process_list.size()); }
    bool stepError(const string& message, Status::state_code state = Status::STATE_REJECTED);

    // Set-up (JobMgr.cpp, JobMgrMaster.cpp)
    virtual bool getFullJob() { return true; }
    virtual bool buildHostList();
    virtual void setCkptVars() = 0;
    virtual bool masterSetup();
    virtual void prologsComplete() { runCheckPriv(); }
    void runCheckPriv();
    virtual void setupComplete();
    bool enableBaseSocket();
    void runMaster();

    // Processes (JobMgrProcesses.cpp). These give null, with errno, when there is no child.
    StarterProcess* start(ProcessPointer process, ProcessArgs arguments);
    StarterProcess* startAs(const string& user, ProcessPointer process, ProcessArgs arguments);
    bool hasProcess(const TaskInstance* instance) const { return _instanceProcesses.contains(instance); }
    StarterProcess* findProcess(StarterProcess::process_type type) const;
    // Gives the process to the instance and binds it to the instance's processors, as far as the owner could.
    void attachProcess(TaskInstance& instance, int pid) const;
    void terminateProcesses(int signal);
    virtual void terminateTasks(int signal);
    virtual int hardLimitSignal() const;

    // In the child (JobMgrChild.cpp)
    virtual void initMasterTask();
    virtual trunc_flag outputMode() const { return TRUNC_FILE; }

    // The end (JobMgrCompletion.cpp)
    virtual void taskExit(const StarterProcess& process);
    virtual int masterExitStatus(const StarterProcess& process) const { return process.waitStatus(); }
    virtual void taskCompletes();
    void cleanupJob();
    void cleanCzone() const;
    string machineFileName() const;

    // The start-up mail (StartupMail.cpp)
    virtual void describeStep(LocalMailer& mail) const = 0;

    const Ref<Job> the_job; // with this node's task instances only
    Ref<Job> full_job;
    Step& the_step;
    Task* const master_task; // null when it runs on another node
    StatusFile status_file;
    StatusMgr status_mgr;
    Environment env;
    Strings host_list; // by task id
    Timer exit_timer;  // ends by force what outlives a terminating signal

private:
    struct Order;

    bool foldersAreGuarded();
    void runProlog();
    void continueSetup();
    bool verifyOwner();
    bool credentialStep(Credential::return_code code, const string& heading);
    bool actAsOwner();
    string unauthorizedMessage() const;
    void installCredentials();
    void setupTaskProcessAttrs();
    void runUeProlog();

    bool claimCheckpointDirectory();
    bool stageExecutable(const string& directory, bool ours);
    bool enterRunDirectory(const string& directory, bool ours);
    bool pathIsGuarded(const string& directory);
    void checkPrivExit(const StarterProcess& process);
    string masterCommand();
    void sendStartupMail() const;

    int startSSHD();

    ProcessPointer takeOffList(StarterProcess& process);
    void finishProcess(StarterProcess& process);
    void signalProcess(StarterProcess& process, int signal);
    void terminateStep(int signal);
    void killStep();

    bool ignoresOrder(const char* order) const;
    void terminate(const Order& order, const string& reason = {});
    void suspendOrResume(const char* doing, int signal);
    void softLimitExceeded(const QvLimit& limit);
    void hardLimitExceeded(const QvLimit& limit);

    void initUserExit(const char* function);
    void initCheckPriv();
    void initTask();
    void setProcessLimits();
    void setUmask() const;
    void enterInitialDirectory();
    void setStdio(trunc_flag trunc);
    void openStd(int fd, const string& name, int flags);

    void torvexMasterExit(StarterProcess& process);
    void finishTorvexMaster();
    void masterTaskExit(const StarterProcess& process);
    void runUeEpilog();
    void runEpilog();
    void cleanupStdErr();
    [[noreturn]] void stepComplete();
    void recoverCredentials();

    std::list<ProcessPointer> process_list; // the newest first
    std::unordered_map<pid_t, std::list<ProcessPointer>::iterator> _processByPid;
    std::unordered_map<const TaskInstance*, StarterProcess*> _instanceProcesses;
    string long_name;       // the staged executable
    FileDesc _runDirectory; // the folder that holds it
    FileDesc _checkOutput;  // what the privilege check writes to its standard error
    bool _ending = false;   // the clean-up has begun

    Timer tv_step_term_timer;
    int tv_step_term_to = 120; // seconds
    bool tv_step_term_cond_child_exit = false;
    bool tv_step_term_cond_skarn_notified = false;
};

// One line of the start-up mail.
void appendField(LocalMailer& mail, const char* label, const string& value);

} // namespace starter
