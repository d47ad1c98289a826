// Which changes of a step are reported, and what a second starter gets back.
#include "starter/StatusMgr.h"

#include "job/JobCommandFile.h"
#include "tests/unit/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace starter {
namespace {

class StatusMgrTest : public testing::Test {
protected:
    static Ref<Job> parallelJob()
    {
        QvMachine::useForTable();
        return parseJobCommands("step\njob_type = parallel\ntasks_per_node = 3\nhosts = elsewhere", "test",
                                {7, "head", "/", "a.out", true});
    }
    TaskInstance& task(int id) const { return *manager.tasks().findTaskInstance(id); }
    std::string reported() { return join(std::exchange(states, {})).c_str(); }

    TemporaryDirectory directory;
    const Ref<Job> job = parallelJob();
    Step& step = *job->getFirstJobStep();
    StatusFile file{directory.path(), step.id, {geteuid(), getegid(), geteuid(), {}}};
    Strings states;
    StatusMgr manager{step, file, [this](Status& status) { return states.push_back(status.stateName()), true; }};
};

TEST_F(StatusMgrTest, MpichTasksAreReportedWhenTheLastOneRuns)
{
    manager.setupComplete();
    manager.mpichTaskStarted(task(0));
    manager.mpichTaskStarted(task(1));
    manager.mpichTaskStarted(task(2));
    EXPECT_EQ(reported(), "READY");
    EXPECT_EQ(manager.tasks().firstReady(), &task(TaskInstance::MasterId));
    manager.mpichTaskStarted(task(TaskInstance::MasterId));
    EXPECT_EQ(reported(), "RUNNING");
}

TEST_F(StatusMgrTest, APreemptedStepIsSilentUntilItIsResumedOrEnded)
{
    manager.setupComplete();
    manager.stepPreempt();
    manager.taskStarted(task(0));
    manager.stepSuspended();
    manager.stepResumed();
    manager.stepUnpreempt();
    EXPECT_EQ(reported(), "READY PREEMPTED SOME_RUNNING");

    manager.stepPreempt();
    manager.allTasksStarted();
    manager.stepTerminated(Status::STATE_REMOVED);
    manager.stepTerminated("a later error", Status::STATE_REJECTED);
    manager.stepUnpreempt();
    manager.stepComplete();
    EXPECT_EQ(reported(), "PREEMPTED REMOVED");
    EXPECT_TRUE(manager.tasks().allAre(TaskInstance::STATE_REMOVED));
}

TEST_F(StatusMgrTest, AnotherStarterRestoresWhatIsStillDue)
{
    manager.prologProcessingStarted();
    manager.uePrologProcessingStarted();
    manager.runUeEpilog(false);
    manager.rsetAllocated("one two");
    manager.switchTableLoaded({{10, 1}, {11, 2}, {12, 1}}, 1);

    StatusMgr successor(step, file, {});
    ASSERT_TRUE(successor.restore());
    EXPECT_TRUE(successor.epilogDue() && !successor.ueEpilogDue());
    EXPECT_STREQ(successor.rsetList().c_str(), "one two");
    EXPECT_EQ(successor.adapterWindowList(1), (std::vector{10, 12}));

    manager.switchTableUnloaded();
    StatusMgr third(step, file, {});
    EXPECT_TRUE(third.restore() && third.adapterWindowList(1).empty());
}

} // namespace
} // namespace starter
