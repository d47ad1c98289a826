// The job manager of steps that run one process on one node, Torvex steps among them.
#pragma once

#include "starter/JobMgr.h"

namespace starter {

class SerialMgr : public JobMgr {
public:
    using JobMgr::JobMgr;

    void updateTaskPids(const std::vector<int>& pids) override;

private:
    void setCkptVars() override;
    void initMasterTask() override;
    void terminateTasks(int signal) override;
    void describeStep(LocalMailer& mail) const override;
};

} // namespace starter
