// The jobs and steps that the schedulers have reported.
#pragma once

#include "job/Job.h"
#include "job/StateChange.h"
#include "thread/BTreeManager.h"

#include <functional>

namespace resmgr {

// Locks, in this order: the step index's, the job index's, a job's, a step's. None is held while a machine's is taken.
// Steps enter and leave jobs only under the step index's write lock, so under its read lock an indexed step's job()
// is never null. Of a record in the tables only these change: a job's scheddHost and list of steps, and a step's state,
// completion, usage and eligibility time.
class JobTables {
public:
    enum Result { Done = 0, NoSuchId = -1, AlreadyThere = -1, StillRunning = -2 };
    using StepVisitor = std::function<void(Step& step, Job& job)>;

    // From now on the process decodes steps as ResMgrStep.
    JobTables();

    Result addJob(const Ref<Job>& job);
    // Replaces the job of that id, if there is one.
    Result updateJob(const Ref<Job>& job);
    Result deleteJob(const string& jobId);
    // The new step goes to the end of its job.
    Result updateStep(const Ref<Step>& step);
    Result changeStepState(const qvr_state_change_event_data& change);
    Result changeJobMgr(const string& jobId, const string& jobManager);
    Result setEligibilityTime(const string& stepId, time_t time);

    Ref<Job> findJob(const string& jobId) const { return jobpath.find(jobId); }
    Ref<Step> findStep(const string& stepId) const { return global_steppath.find(stepId); }
    // These hold the step index's read lock, and no other, while they call back. All steps come in the order of their
    // ids, a job's in the order of its list. The last two answer whether they found any.
    void forEachStep(const StepVisitor& visit) const;
    bool scan_steps(const string& jobId, const StepVisitor& visit) const;
    bool visitStep(const string& stepId, const StepVisitor& visit) const;

    // Told, with no lock held, the machines of a job that was to be deleted: they may have become idle.
    std::function<void(const Strings& machines)> onMachinesLeft;

private:
    class Frame;

    bool isIndexed(const Step& step) const { return global_steppath.do_find(step.id) == &step; }
    Result insert(const Ref<Job>& job);
    void remove(const Job& job, const char* logAs = nullptr);
    bool hasRunningStep(const Job& job, Strings& machines) const;

    BTreeManager<Step> global_steppath{"global_steppath"};
    BTreeManager<Job> jobpath{"jobpath"};
};

} // namespace resmgr
