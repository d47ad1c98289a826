// The state of the step on this node: what changes it, what the user is told, and when it is reported.
#pragma once

#include "job/StatusFile.h"
#include "starter/StarterProcess.h"
#include "starter/TaskTable.h"

namespace starter {

class Environment;

// While the step is preempted its record says so, changes only replace the state to return to, and none is reported.
// A final state is reported once, by stepComplete. Borrows the step and the status file.
class StatusMgr {
public:
    using State = Status::state_code;
    // Sends the record to the execution daemon; false when that fails.
    using Reporter = std::function<bool(Status& status)>;

    struct AdapterWindow {
        int wid;
        int lid;
    };

    // Every task instance starts as pending.
    StatusMgr(Step& step, StatusFile& statusFile, Reporter reporter);

    Status& statusRec() const { return status_rec; }
    const char* stateName() const { return status_rec.stateName(); }
    bool isPreempted() const { return status_rec.state == Status::STATE_PREEMPTED; }
    // Also when the step ended while it was preempted.
    bool isTerminated() const;
    const TaskTable& tasks() const { return _tasks; }
    int tasksStarted() const { return tasks_started; }

    // Prologs and epilogs. An epilog is due from the moment that its prolog's stage begins.
    void prologProcessingStarted() { runEpilog(true); }
    void uePrologProcessingStarted() { runUeEpilog(true); }
    // Whether the step goes on.
    bool prologComplete(const StarterProcess& process, Environment& env);
    bool epilogDue() const { return run_epilog; }
    bool ueEpilogDue() const { return run_ue_epilog; }
    void runEpilog(bool due);
    void runUeEpilog(bool due);
    void epilogComplete(const StarterProcess& process);

    // Tasks. False when READY could not be reported.
    bool setupComplete();
    void taskStarted(TaskInstance& instance) { startTask(instance, true); }
    // An MPICH step can have many, so only the last start is reported.
    void mpichTaskStarted(TaskInstance& instance) { startTask(instance, instance.id == TaskInstance::MasterId); }
    void allTasksStarted();
    bool wantsStartupMail() const;
    void taskCompleted(const StarterProcess& process);
    void masterTaskCompleted(const StarterProcess& process);
    // Completed instances can be started again.
    void readyTasks() { resetCompletedTasks(Status::STATE_SOME_RUNNING); }
    void readyMpichTasks() { resetCompletedTasks(currentState()); }
    // The state that the step is to get; STATE_COMPLETED when it goes on.
    State processStartupFailed(const StarterProcess& process, const string& message);

    // Orders. The first final state stays.
    void stepTerminated(State state);
    void stepTerminated(const string& message, State state);
    void stepSuspended();
    void stepResumed();
    void stepPreempt();
    void stepUnpreempt();
    void stepComplete();

    void recordError(const string& message);
    void credentialError(const string& message);
    void softLimitExceeded(const string& message, int processCount);
    bool softLimitWasExceeded() const { return soft_limit_exceeded; }

    // What a recovering starter must know.
    void rsetAllocated(const string& names);
    void rsetFreed();
    bool holdsRSets() const { return free_rsets; }
    const string& rsetList() const { return rset_list; }
    void switchTableLoaded(const std::vector<AdapterWindow>& table, int lid);
    void switchTableUnloaded();
    std::vector<int> adapterWindowList(int lid) const;
    bool saveScheddHost(const string& host);
    bool restore();

private:
    State currentState() const { return isPreempted() ? previous_state : status_rec.state; }
    void changeStepState(State state);
    void changeAndReport(State state);
    bool reportUnlessPreempted();
    void leavePreemption();

    void startTask(TaskInstance& instance, bool reportSomeRunning);
    void resetCompletedTasks(State whenMixed);
    bool countTaskExit(const StarterProcess& process);
    bool explainSignal(int signal, const string& program);
    void explainExit(int code, const string& program);
    void softLimitSignalled(const char* word, LimitResource resource);
    bool restoreWindows();

    Step& the_step;
    Status& status_rec;
    StatusFile& status_file;
    const Reporter _report;
    TaskTable _tasks;
    State previous_state = Status::STATE_IDLE;
    int tasks_started = 0; // and not yet completed
    bool run_epilog = false;
    bool run_ue_epilog = false;
    bool soft_limit_exceeded = false;
    bool credential_error = false;
    bool free_rsets = false;
    string rset_list;
    std::vector<AdapterWindow> window_list;
};

} // namespace starter
