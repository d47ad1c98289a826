// The job manager of MPICH steps.
#pragma once

#include "fwork/Channel.h"
#include "starter/ParallelMgr.h"

namespace starter {

// The starter on the master task's node hears of every task's exit on every node. It has the step ended when a task
// dies of a signal, and stops the MPICH process manager when all have reported.
class MpichMgr : public ParallelMgr {
public:
    using ParallelMgr::ParallelMgr;

    void runSlaveTask(FileDesc socket, int command) override;
    void setMasterHostPort(const string& host, int port) override;
    void processTaskStatus(int taskId, int status, const string& host, bool limitExceeded) override;

private:
    struct TaskRequest {
        string command;
        int usesSocket = 0; // for the standard files, in place of the step's
    };

    bool masterSetup() override;
    void setupUserEnvironment() override;
    trunc_flag outputMode() const override { return APPEND_FILE; }
    void readyTasks() override { status_mgr.readyMpichTasks(); }
    void taskExit(const StarterProcess& process) override;
    int masterExitStatus(const StarterProcess& process) const override;
    void describeStep(LocalMailer& mail) const override;

    void removeOldOutput(const char* kind, const string& name) const;
    bool greet(QvStream& stream, int command) const;
    bool receiveRequest(QvStream& stream, TaskRequest& request);
    void startMpichTask(UserConnection& connection, TaskInstance& instance, const TaskRequest& request);
    void reportToMaster(const StarterProcess& process);
    void removeStep(const string& message);
    void completeMpichStep();

    std::optional<Destination> master_machine; // on the other nodes, once it is announced

    // On the master task's node
    int manager_pid = -1;
    int _completedTaskCount = 0;
    FileDesc local_socket; // the first requester waits on it until all tasks have ended
    bool task_stdio_to_files = false;
    bool step_completed = false;
    bool step_term_sent_to_schedd = false;
};

} // namespace starter
