// The job and step tables.
#include "resmgr/jobs/JobTables.h"

#include "job/JobCommandFile.h"

#include <gmock/gmock.h>

namespace resmgr {

namespace {

using testing::ElementsAre;

// Parses the text as a job command file for a job with the given number. The ids follow from that:
// number 2 with two steps gives s.x.2.0 and s.x.2.1.
Ref<Job> jobOf(int number, const string& text)
{
    return parseJobCommands(text, "job", {number, "s.x", "/", "a", true});
}

// Lists the steps in the tables' own order, each with the number of the job it is handed out with,
// so a step indexed under the wrong job shows up. Job 10 comes before job 2 in the results below,
// as it does when ids are compared as text.
Strings stepsOf(const JobTables& tables)
{
    Strings ids;
    tables.forEachStep([&](Step& step, Job& job) { ids.push_back(step.id + " of " + job.number); });
    return ids;
}

TEST(JobTables, AJobIsAddedOnceAndReplacedWhole)
{
    JobTables tables;
    const Ref<Job> first = jobOf(2, "step\nstep");
    EXPECT_EQ(tables.addJob(first), JobTables::Done);
    EXPECT_EQ(tables.addJob(jobOf(2, "step\nstep\nstep")), JobTables::AlreadyThere);
    EXPECT_EQ(tables.updateJob(jobOf(10, "step")), JobTables::Done);
    EXPECT_THAT(stepsOf(tables), ElementsAre("s.x.10.0 of 10", "s.x.2.0 of 2", "s.x.2.1 of 2"));

    EXPECT_EQ(tables.updateJob(jobOf(2, "step")), JobTables::Done);
    EXPECT_THAT(stepsOf(tables), ElementsAre("s.x.10.0 of 10", "s.x.2.0 of 2"));
    // Only the local reference is left: replacing the job must have released the one the tables
    // held.
    EXPECT_EQ(first->display_ref(), 1);
}

TEST(JobTables, AJobNeverTakesAnothersStepOfTheSameIdWithIt)
{
    JobTables tables;
    tables.addJob(jobOf(1, "step\nstate = running"));
    // A job 2 whose first step bears the id of job 1's running step, while its second step keeps
    // its own id, s.x.2.1.
    const auto impostor = [] {
        const Ref<Job> job = jobOf(2, "step\nstep");
        job->getFirstJobStep()->id = "s.x.1.0";
        return job;
    };
    tables.addJob(impostor());
    tables.updateJob(impostor());
    // Static because the receiver below captures nothing and could not reach an automatic
    // variable.
    static Strings removals;
    Debug::setReceiver(
        [](DebugFlags, const string& text) {
            if (text.contains("removed from steppath"))
                removals.push_back(text);
        },
        Debug::Progress);
    EXPECT_EQ(tables.deleteJob("s.x.2"), JobTables::Done);
    Debug::setReceiver(nullptr, 0);
    EXPECT_THAT(stepsOf(tables), ElementsAre("s.x.1.0 of 1"));
    // Only s.x.2.1 leaves the index. The entry s.x.1.0 belongs to job 1, so deleting job 2 must
    // not touch it, whether the impostor came by addJob or by updateJob.
    EXPECT_THAT(removals, ElementsAre("int ResMgrDaemon::deleteJob(String&): Step s.x.2.1 removed from steppath\n"));
}

TEST(JobTables, DeletingNamesTheMachinesOutsideTheLocksEvenWhenItIsRefused)
{
    QvMachine::useForTable();
    JobTables tables;
    Strings left;
    tables.onMachinesLeft = [&](const Strings& machines) {
        tables.addJob(jobOf(9, "step")); // would wait for ever under the tables' locks
        left = machines;
    };
    tables.addJob(jobOf(1, "step\nhosts = ja.x\nstep\nstate = preempted\nhosts = ja.x\nstep\nhosts = jb.x"));
    // The preempted second step stops the deletion, so jb.x of the third step is not yet named.
    // The callback is still called for ja.x, which the first step has used.
    EXPECT_EQ(tables.deleteJob("s.x.1"), JobTables::StillRunning);
    EXPECT_THAT(left, ElementsAre("ja.x"));

    qvr_state_change_event_data change;
    // The part from the @ on does not belong to the step's id in the tables; the change still
    // finds s.x.1.1.
    change.job_step_id = "s.x.1.1@s.x";
    change.job_step_state = Step::STATE_VACATED;
    EXPECT_EQ(tables.changeStepState(change), JobTables::Done);
    EXPECT_EQ(tables.deleteJob("s.x.1"), JobTables::Done);
    EXPECT_THAT(left, ElementsAre("ja.x", "jb.x"));
}

TEST(JobTables, TraceOnlyTheIndexesReferencesAndEndEachRefusalWithItsLine)
{
    static Strings lines;
    const auto capture = [](DebugFlags flags) {
        Debug::setReceiver([](DebugFlags, const string& text) { lines.push_back(text); }, flags);
    };
    JobTables tables;
    const Ref<Job> job = jobOf(1, "step\nstate = running");
    const Ref<Job> clash = jobOf(2, "step");
    clash->getFirstJobStep()->id = "s.x.1.0";
    capture(Debug::References);
    tables.addJob(job);
    tables.addJob(clash);
    // The one line is for the step of the first job. The clashing step finds its id taken, is not
    // indexed, and so takes no reference that would be traced.
    EXPECT_THAT(lines, ElementsAre("+REF(STEP): s.x.1.0: count incremented to 2, label NULL.\n"));

    lines.clear();
    capture(Debug::Always);
    tables.deleteJob("s.x.1");
    Debug::setReceiver(nullptr, 0);
    EXPECT_THAT(lines, ElementsAre("int ResMgrDaemon::deleteJob(String&): Job s.x.1 not deleted because step s.x.1.0 "
                                   "in RUNNING state\n"));
}

TEST(JobTables, WhatNamesNothingChangesNothing)
{
    JobTables tables;
    EXPECT_EQ(tables.deleteJob("s.x.1"), JobTables::NoSuchId);
    // The step is well formed, but its job was never added to these tables, so there is nothing to
    // replace.
    EXPECT_EQ(tables.updateStep(jobOf(1, "step")->getFirstJobStep()), JobTables::NoSuchId);
    EXPECT_EQ(tables.changeStepState({}), JobTables::NoSuchId);
    EXPECT_EQ(tables.changeJobMgr("s.x.1", "other"), JobTables::NoSuchId);
    EXPECT_THAT(stepsOf(tables), ElementsAre());
}

} // namespace

} // namespace resmgr
