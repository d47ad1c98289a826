// Selecting, counting and sending jobs.
#include "resmgr/queries/JobQueries.h"

#include "resmgr/ResMgrDaemon.h"

#include <deque>
#include <unordered_map>

namespace resmgr {

namespace {

// One of a query's lists. Without its flag it lets everything pass.
class NameFilter {
public:
    NameFilter(bool applies, const Strings& names) : _applies(applies), _names(names.begin(), names.end()) {}

    bool applies() const { return _applies; }
    bool passes(const string& name) const { return !_applies || _names.contains(name); }

private:
    bool _applies;
    std::unordered_set<std::string_view> _names;
};

bool isManagedFrom(const Job& job, const NameFilter& hosts)
{
    const JobReadLock hold(job);
    return hosts.passes(job.scheddHost);
}

void update_job_summary(JobSummary& summary, const Step& step)
{
    const StepReadLock hold(step);
    switch (step.state()) {
    case Step::STATE_RUNNING:
        ++summary.running;
        break;
    case Step::STATE_PENDING:
    case Step::STATE_STARTING:
    case Step::STATE_PREEMPT_PENDING:
    case Step::STATE_RESUME_PENDING:
        ++summary.pending;
        break;
    case Step::STATE_HOLD:
    case Step::STATE_DEFERRED:
    case Step::STATE_NOTQUEUED:
        ++summary.held;
        break;
    case Step::STATE_IDLE:
    case Step::STATE_UNEXPANDED:
        // Unlike the listing's count, a hold counts here only when user exits are allowed.
        ++(step.isUserExitOk() && (step.userHold() || step.systemHold()) ? summary.held : summary.waiting);
        break;
    case Step::STATE_PREEMPTED:
        ++summary.preempted;
        break;
    default:
        break;
    }
}

} // namespace

bool QueryJobs::enableRoute(Element* element)
{
    return _sendsAllSteps || element->sub_type() != QV_StepType ||
           step_ids_list.contains(static_cast<Step*>(element)->id);
}

// The medium form has of nodes and tasks only what a step's counts and resource totals are made from.
const Vector<int>* QueryJobs::specificationVector()
{
    static const auto* const medium = new Vector<int>{
        QV_VarNodeResourceReqs, QV_VarNodeTasks,        QV_VarNodeMachines,  QV_VarNodeMachineUsageVirtualAddress,
        QV_VarTaskType,         QV_VarTaskResourceReqs, QV_VarTaskInstances, QV_VarTaskInstanceId,
    };
    return command() == QueryJobMediumCmd && parms.specifications.empty() ? medium : &parms.specifications;
}

bool QueryJobs::answer()
{
    if (!namesAcceptableUser())
        return send_ending_integer();
    dprintfx(Debug::Always, "QueryJobs: by %s from %s: start\n", visible(CmdUser).c_str(), peerName());
    // Lists whose flags are not set are not read. Without any flag every step passes, as with QUERY_ALL.
    const bool byIds = parms.flags & (QUERY_JOBID | QUERY_STEPID);
    const bool filters = parms.flags & (QUERY_HOST | QUERY_USER | QUERY_CLASS | QUERY_GROUP);
    if (parms.has(QUERY_ALL) || !(byIds || filters))
        selectAll();
    else if (byIds)
        selectByIds();
    else
        selectByFilters();

    if (parms.has(QUERY_MEDIUM) && !parms.has(QUERY_ALL))
        stream->setRouteFlag(stream->routeFlag().withCommand(QueryJobMediumCmd));
    const bool sent = route_joblist();
    if (parms.has(QUERY_ALL))
        dprintfx(Debug::Always, "QueryJobs: All steps sent\n");
    const bool ended = send_ending_integer();
    dprintfx(Debug::Always, "QueryJobs: by %s from %s: end\n", visible(CmdUser).c_str(), peerName());
    return sent && ended;
}

// A job's steps follow each other in the index, because their ids begin with the job's.
void QueryJobs::selectAll()
{
    _sendsAllSteps = true;
    theResMgr().jobs.forEachStep([&](Step&, Job& job) {
        if (_jobs.empty() || _jobs.back() != &job)
            _jobs.emplace_back(&job);
    });
}

// Asking by id and naming none selects nothing.
void QueryJobs::selectByIds()
{
    const JobTables& tables = theResMgr().jobs;
    const JobTables::StepVisitor take = [&](Step& step, Job& job) { select(step, job); };
    if (parms.has(QUERY_JOBID)) {
        if (parms.jobs.empty())
            dprintfx(Debug::Always, "No jobs in the joblist\n");
        for (const string& jobId : parms.jobs)
            if (!tables.scan_steps(jobId, take))
                dprintfx(Debug::Always, "Job %s does not exist\n", visible(jobId).c_str());
    }
    if (parms.has(QUERY_STEPID)) {
        if (parms.steps.empty())
            dprintfx(Debug::Always, "No steps in the steplist\n");
        for (const string& stepId : parms.steps)
            if (!tables.visitStep(stepId, take))
                dprintfx(Debug::Always, "Step %s does not exist\n", visible(stepId).c_str());
    }
}

void QueryJobs::selectByFilters()
{
    const NameFilter hosts(parms.has(QUERY_HOST), parms.hosts);
    const NameFilter users(parms.has(QUERY_USER), parms.users);
    const NameFilter classes(parms.has(QUERY_CLASS), parms.classes);
    const NameFilter groups(parms.has(QUERY_GROUP), parms.groups);
    theResMgr().jobs.forEachStep([&](Step& step, Job& job) {
        if (users.passes(job.credential.uname) && classes.passes(step.stepVars.jobClass) &&
            groups.passes(step.stepVars.group) && (!hosts.applies() || isManagedFrom(job, hosts)))
            select(step, job);
    });
}

void QueryJobs::select(const Step& step, Job& job)
{
    step_ids_list.insert(step.id);
    if (_selectedJobs.insert(&job).second)
        _jobs.emplace_back(&job);
}

bool QueryJobs::route_joblist()
{
    for (const Ref<Job>& job : _jobs) {
        const JobReadLock hold(*job);
        dprintfx(Debug::Progress, "QueryJobs: send job %s\n", job->id.c_str());
        if (!job->route(*stream))
            return failure("Cannot send job %s\n", job->id.c_str());
    }
    return true;
}

bool QueryJobQueueSummary::answer()
{
    if (!namesAcceptableUser())
        return send_ending_integer();
    if (parms.has(QUERY_ALL))
        sendTotal();
    else
        sendByName();
    const bool ended = send_ending_integer();
    dprintfx(Debug::Always, "qvq: by %s from %s: end\n", visible(CmdUser).c_str(), peerName());
    return ended;
}

void QueryJobQueueSummary::sendTotal()
{
    JobSummary total;
    theResMgr().jobs.forEachStep([&](Step& step, Job&) { update_job_summary(total, step); });
    if (!total.route(*stream))
        dprintfx(Debug::Always, "Cannot send job summary %s\n", visible(total.name).c_str());
    dprintfx(Debug::Always, "%s: job summary sent\n", "virtual void QueryJobQueueSummary::do_command()");
}

void QueryJobQueueSummary::sendByName()
{
    std::deque<JobSummary> summaries; // in the order of their first steps
    std::unordered_map<string, JobSummary*> byName;
    theResMgr().jobs.forEachStep([&](Step& step, Job& job) {
        if (const string* const name = summaryNameOf(step, job)) {
            JobSummary*& summary = byName[*name];
            if (!summary)
                summary = &summaries.emplace_back(*name);
            update_job_summary(*summary, step);
        }
    });
    for (JobSummary& summary : summaries)
        if (!summary.route(*stream))
            dprintfx(Debug::Always, "Cannot send job %s\n", visible(summary.name).c_str());
}

const string* QueryJobQueueSummary::summaryNameOf(const Step& step, const Job& job) const
{
    if (parms.has(QUERY_USER))
        return &job.credential.uname;
    if (parms.has(QUERY_CLASS))
        return &step.stepVars.jobClass;
    return parms.has(QUERY_GROUP) ? &step.stepVars.group : nullptr;
}

bool JobEligibleInboundTransaction::do_command()
{
    string stepId;
    int time = 0;
    if (!stream->get(stepId))
        return failure("JOB ELIGIBILITY: Cannot receive stepid from schedd.\n");
    dprintfx(Debug::Trace, "@@@ JobEligible %s\n", stepId.c_str());
    if (!stream->receiveRecord(time))
        return failure("JOB ELIGIBILITY: Step %s cannot receive eligibility time from schedd.\n", stepId.c_str());
    dprintfx(Debug::Progress, "JOB ELIGIBILITY: Step %s new eligibility time %d.\n", stepId.c_str(), time);
    theResMgr().jobs.setEligibilityTime(stepId, time);
    return true;
}

} // namespace resmgr
