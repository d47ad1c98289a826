// Adding, replacing, changing and deleting jobs and steps, and walking them.
#include "resmgr/jobs/JobTables.h"

#include "util/Debug.h"

#include <algorithm>

namespace resmgr {

namespace {

// What the log lines call the operations.
constexpr const char* AddJob = "int ResMgrDaemon::addJob(Job*)";
constexpr const char* UpdateJob = "int ResMgrDaemon::updateJob(Job*)";
constexpr const char* DeleteJob = "int ResMgrDaemon::deleteJob(String&)";
constexpr const char* UpdateStep = "int ResMgrDaemon::updateStep(ResMgrStep*)";
constexpr const char* ChangeStepState = "int ResMgrDaemon::changeStepState(qvr_state_change_event_data*)";
constexpr const char* ChangeJobMgr = "int ResMgrDaemon::changeJobMgr(String&, String&)";
constexpr const char* JobEligible = "void ResMgrDaemon::jobEligibleCommand(QvStream&)";

// A step whose trace lines tell it from the copies that replace it.
class ResMgrStep : public Step {
public:
    ~ResMgrStep() override
    {
        dprintfx(Debug::Progress | Debug::Steps, "Entering ResMgrStep destructor for Step (%p)%s\n",
                 static_cast<void*>(this), id.c_str());
    }

private:
    string referenceTraceSuffix() const override { return formatted(", object %p", static_cast<const void*>(this)); }
};

JobTables::Result noSuchJob(const char* operation, const string& jobId)
{
    dprintfx(Debug::Always, "%s: Job %s not in jobpath Btree\n", operation, jobId.c_str());
    return JobTables::NoSuchId;
}

JobTables::Result noSuchStep(const char* operation, const string& stepId)
{
    dprintfx(Debug::Always, "%s: Step %s not found\n", operation, stepId.c_str());
    return JobTables::NoSuchId;
}

} // namespace

// Holds both indexes for a change.
class JobTables::Frame {
public:
    explicit Frame(JobTables& tables, std::source_location place = std::source_location::current())
        : _steps(tables.global_steppath.lock(), "global_steppath.lock", place),
          _jobs(tables.jobpath.lock(), "jobpath.lock", place)
    {}

private:
    // Members are initialised in the order of their declaration, so the step index is locked
    // before the job index and released after it. Swapping these two lines would reverse the lock
    // order.
    WriteLock _steps;
    WriteLock _jobs;
};

JobTables::JobTables()
{
    ContextFactory::add<ResMgrStep>(QV_StepType);
}

JobTables::Result JobTables::addJob(const Ref<Job>& job)
{
    const Frame frame(*this);
    return insert(job);
}

JobTables::Result JobTables::updateJob(const Ref<Job>& job)
{
    // One frame spans the removal and the insertion, so no reader holding either index's lock
    // finds the job missing in between.
    const Frame frame(*this);
    if (const Ref<Job> old = jobpath.do_find(job->id))
        remove(*old);
    else
        dprintfx(Debug::Progress, "%s: Job %s does not exists in jobpath, job will be added\n", UpdateJob,
                 job->id.c_str());
    return insert(job);
}

JobTables::Result JobTables::deleteJob(const string& jobId)
{
    Strings machines;
    bool running = false;
    {
        // The block ends the frame before onMachinesLeft is called, which may therefore take locks
        // of its own.
        const Frame frame(*this);
        const Ref<Job> job = jobpath.do_find(jobId);
        if (!job)
            return noSuchJob(DeleteJob, jobId);
        running = hasRunningStep(*job, machines);
        if (!running) {
            remove(*job, DeleteJob);
            dprintfx(Debug::Progress, "%s: Job %s removed from jobpath\n", DeleteJob, jobId.c_str());
        }
    }
    // Reached for a job that is still running too, with the machines gathered until then. Only an
    // unknown job returns earlier.
    if (onMachinesLeft && !machines.empty()) {
        // std::unique drops only neighbouring duplicates, hence the sort: b, a, b becomes a, b.
        std::ranges::sort(machines);
        machines.erase(std::unique(machines.begin(), machines.end()), machines.end());
        onMachinesLeft(machines);
    }
    return running ? StillRunning : Done;
}

JobTables::Result JobTables::updateStep(const Ref<Step>& step)
{
    const Frame frame(*this);
    // The reference keeps the replaced step alive until the end, although both its job and the
    // index let go of it below.
    const Ref<Step> old = global_steppath.do_find(step->id);
    if (!old) {
        dprintfx(Debug::Always, "%s: Step %s not found, step can not be updated\n", UpdateStep, step->id.c_str());
        return NoSuchId;
    }
    // Read before removeStep(), while the old step is indexed and so surely has a job.
    Job& job = *old->job();
    const JobWriteLock holdJob(job);
    const StepWriteLock holdStep(*step);
    step->refreshMachineList();
    job.steps.removeStep(*old);
    job.steps.addStep(*step);
    // do_enqueue() refuses an id that is already present, so the old entry has to leave first.
    global_steppath.do_dequeue(step->id);
    global_steppath.do_enqueue(step, step->id);
    return Done;
}

JobTables::Result JobTables::changeStepState(const qvr_state_change_event_data& change)
{
    const string stepId = strtrunc(change.job_step_id, '@');
    // The reference keeps the step alive while it is changed, even if another thread takes it out
    // of the index meanwhile.
    const Ref<Step> step = findStep(stepId);
    if (!step)
        return noSuchStep(ChangeStepState, stepId);
    const StepWriteLock hold(*step);
    step->state(change.job_step_state);
    step->completed = change.completion_date;
    step->rc = change.completion_code;
    step->setExitCodeForDstgSteps();
    // An event without usage leaves the usage recorded earlier as it is.
    if (change.job_step_usage)
        step->stepUsage.edit() = *change.job_step_usage;
    return Done;
}

JobTables::Result JobTables::changeJobMgr(const string& jobId, const string& jobManager)
{
    const Ref<Job> job = findJob(jobId);
    if (!job)
        return noSuchJob(ChangeJobMgr, jobId);
    const JobWriteLock hold(*job);
    job->scheddHost = jobManager;
    return Done;
}

JobTables::Result JobTables::setEligibilityTime(const string& stepId, time_t time)
{
    const Ref<Step> step = findStep(stepId);
    if (!step)
        return noSuchStep(JobEligible, stepId);
    const StepWriteLock hold(*step);
    step->eligibleTime = time;
    return Done;
}

void JobTables::forEachStep(const StepVisitor& visit) const
{
    // A visitor may lock the step or the job it is given, but must not add, update or delete here:
    // those wait for the write lock, which cannot be had while this read lock is held.
    const ReadLock hold(global_steppath.lock(), global_steppath.name());
    for (const Ref<Step>& step : global_steppath.objects())
        visit(*step, *step->job());
}

bool JobTables::scan_steps(const string& jobId, const StepVisitor& visit) const
{
    // Held for the whole job: the steps of its list are replaced under the index's write lock.
    const ReadLock hold(global_steppath.lock(), {global_steppath.name(), LockName::Lookup});
    // Takes the job index's lock after the step index's, as the lock order demands.
    const Ref<Job> job = findJob(jobId);
    if (!job)
        return false;
    bool found = false;
    // A job's list can name a step that the index refused because another job's step has the same
    // id. Such a step is passed over, and a job with no other steps answers false.
    for (Step* const step : job->steps)
        if (isIndexed(*step)) {
            visit(*step, *job);
            found = true;
        }
    return found;
}

bool JobTables::visitStep(const string& stepId, const StepVisitor& visit) const
{
    // Held through the callback, not just the lookup, so that the step stays in its job while the
    // visitor uses both.
    const ReadLock hold(global_steppath.lock(), {global_steppath.name(), LockName::UnendedLookup});
    const Ref<Step> step = global_steppath.do_find(stepId);
    if (step)
        visit(*step, *step->job());
    return step != nullptr;
}

// The caller holds a Frame. A job whose id is taken is refused before any of its steps is touched.
JobTables::Result JobTables::insert(const Ref<Job>& job)
{
    if (!jobpath.do_enqueue(job, job->id)) {
        dprintfx(Debug::Always, "%s: Job %s already exists in jobpath\n", AddJob, job->id.c_str());
        return AlreadyThere;
    }
    dprintfx(Debug::Progress, "%s: Job %s added to jobpath\n", AddJob, job->id.c_str());
    // A step id that is already indexed is only logged: the step stays in the job's list, the
    // first holder keeps the index entry, and the result is still Done.
    for (Step* const step : job->steps) {
        if (global_steppath.do_enqueue(step, step->id))
            dprintfx(Debug::Progress, "%s: Step %s added to steppath\n", AddJob, step->id.c_str());
        else
            dprintfx(Debug::Always, "%s: Step %s already exists in steppath\n", AddJob, step->id.c_str());
    }
    return Done;
}

// The caller holds a reference on the job. Another job's step of the same id stays. With an operation's name, each
// step that leaves the index is logged under it.
void JobTables::remove(const Job& job, const char* logAs)
{
    for (const Step* const step : job.steps)
        if (isIndexed(*step)) {
            // Dequeuing goes by id alone, so without the test above it would take out the other
            // job's step.
            global_steppath.do_dequeue(step->id);
            if (logAs)
                dprintfx(Debug::Progress, "%s: Step %s removed from steppath\n", logAs, step->id.c_str());
        }
    jobpath.do_dequeue(job.id);
}

// Collects the machines of the steps up to the first running one.
bool JobTables::hasRunningStep(const Job& job, Strings& machines) const
{
    for (const Step* const step : job.steps) {
        if (!isIndexed(*step))
            continue;
        // Taken under the caller's Frame, which comes earlier in the lock order, and released
        // before the next step's is taken.
        const StepReadLock hold(*step);
        // Gathered before the state is tested, so a running step's own machines are included. With
        // step 0 completed on a and b, step 1 running on c and step 2 on d, the result is a, b, c.
        for (const auto [machine, status] : *step->machines)
            machines.push_back(machine.name);
        if (step->isRunningLike()) {
            dprintfx(Debug::Always, "%s: Job %s not deleted because step %s in %s state\n", DeleteJob, job.id.c_str(),
                     step->id.c_str(), step->stateName());
            return true;
        }
    }
    return false;
}

} // namespace resmgr
