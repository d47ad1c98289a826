// The job manager of parallel steps, which have one starter on each of their nodes.
#pragma once

#include "starter/JobMgr.h"

namespace starter {

class UserConnection;

// The master task starts when the execution daemon says so, every other task on a launcher's request. On the master
// task's node the step ends with that task; on the others only an order ends it.
class ParallelMgr : public JobMgr {
public:
    using JobMgr::JobMgr;

    void initiateExecOrder() override;
    void runSlaveTask(FileDesc socket, int command) override;
    void updateTaskPids(const std::vector<int>& pids) override;
    void suspendOrder() override {}

protected:
    // Runs a shell command as the instance. Null when the step has been ended because it could not.
    StarterProcess* startTask(TaskInstance& instance, const string& command, std::array<int, 3> descriptors,
                              bool stdioToFiles = false);
    virtual void setupUserEnvironment();
    virtual void readyTasks() { status_mgr.readyTasks(); }
    void taskCompletes() override;
    int totalTaskCount() const { return static_cast<int>(host_list.size()); }

private:
    bool getFullJob() override;
    bool buildHostList() override;
    void setCkptVars() override;
    void prologsComplete() override;
    void setupComplete() override;
    int hardLimitSignal() const override;
    void describeStep(LocalMailer& mail) const override;

    int refusalOfAnyTask() const;
    int chooseInstance(int taskId, TaskInstance*& instance) const;
    void startRequestedTask(UserConnection& connection, int taskId, const string& command);
};

} // namespace starter
