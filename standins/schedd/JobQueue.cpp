// Taking jobs in, changing them on order, and reporting both.
#include "standins/schedd/JobQueue.h"

#include "job/JobCommandFile.h"
#include "job/JobValues.h"

#include <algorithm>

namespace standin {

void JobQueue::obeyOrders()
{
    _daemon.obeys("report", [this](const Strings& words) { return add(parse(wordAt(words, 0))).id; });
    _daemon.obeysUsers("submit", [this](const Strings& words, uid_t giver) {
        const string& path = wordAt(words, 0);
        std::optional<Account> owner;
        if (giver != RootUid && !(owner = getpwuid_qv(giver)))
            throw QvError(formatted("There is no user %d.\n", int(giver)));
        if (words.size() < 2 && owner)
            throw QvError("The order needs the text of " + path + ".\n");
        const Ref<Job> job = &add(words.size() > 1 ? parse(words[1], path, owner) : parse(path));
        if (onSubmitted)
            onSubmitted(*job);
        return job->id;
    });
    _daemon.obeys("update", [this](const Strings& words) { return update(wordAt(words, 0)), ""; });
    _daemon.obeys("state", [this](const Strings& words) {
        const int state = readWord({"state", {}, "order"}, wordAt(words, 1), StepStateNames);
        changeState(stepNamed(words[0]), Step::state_code(state), words.size() > 2 ? numberAt(words, 2) : 0);
        return "";
    });
    _daemon.obeys("eligible", [this](const Strings& words) {
        _daemon.queueResourceManager(notice(JobEligibleCmd, 0, wordAt(words, 0), numberAt(words, 1)));
        return "";
    });
    _daemon.obeys("move", [this](const Strings& words) { return move(wordAt(words, 0), wordAt(words, 1)), ""; });
    _daemon.obeys("delete", [this](const Strings& words) { return remove(wordAt(words, 0)), ""; });
    _daemon.obeys("resend", [this](const Strings&) { return reportAll(), ""; });
    _daemon.obeys("jobs", [this](const Strings&) { return describe(); });
}

Step* JobQueue::findStep(const string& stepId) const
{
    const auto job = std::ranges::find(_jobs, strtrunc(stepId, '.'), &Job::id);
    return job == _jobs.end() ? nullptr : (*job)->getStep(stepId);
}

void JobQueue::changeState(Step& step, Step::state_code state, int completionCode)
{
    StepWriteLock hold(step);
    step.state(state);
    step.rc = completionCode;
    step.completed = state >= Step::STATE_COMPLETED && state <= Step::STATE_TERMINATED ? time(nullptr) : 0;

    qvr_state_change_event_data change;
    change.job_step_state = state;
    change.job_step_id = step.resmgrid();
    change.completion_date = step.completed;
    change.completion_code = completionCode;
    if (step.stepUsage.allocated())
        change.job_step_usage = *step.stepUsage;
    hold.release();
    send(makeRef<JobStateChangeRmEvent>(change));
}

void JobQueue::remove(const string& jobId)
{
    send(makeRef<DeleteJobRmEvent>(jobId));
    std::erase_if(_jobs, [&](const Ref<Job>& job) {
        return job->id == jobId &&
               std::none_of(job->steps.begin(), job->steps.end(), std::mem_fn(&Step::isRunningLike));
    });
}

void JobQueue::reportAll()
{
    if (!_jobs.empty())
        send(makeRef<AllJobsRmEvent>(_jobs));
}

// A user's file is read as the scheduler reads one, but that the job is hers whatever owner it names.
Submission JobQueue::submission(std::optional<Account> owner) const
{
    Submission submission;
    submission.jobNumber = _lastNumber + 1;
    submission.fromScheduler = !owner;
    submission.owner = std::move(owner);
    return submission;
}

Ref<Job> JobQueue::parse(const string& path) const
{
    return qvparseM(path, submission({}));
}

Ref<Job> JobQueue::parse(const string& text, const string& fileName, std::optional<Account> owner) const
{
    return parseJobCommands(text, fileName, submission(std::move(owner)));
}

Job& JobQueue::add(Ref<Job> job)
{
    _lastNumber = std::max(_lastNumber, job->number);
    _jobs.push_back(job);
    send(makeRef<AddJobRmEvent>(job));
    return *job;
}

void JobQueue::update(const string& path)
{
    const Ref<Job> job = parse(path);
    const auto known = std::ranges::find(_jobs, job->id, &Job::id);
    if (known != _jobs.end())
        *known = job;
    for (Step* const step : job->steps)
        reportStep(*step);
}

void JobQueue::move(const string& jobId, const string& host)
{
    qvr_jobid_change_event_data change;
    change.old_job_id = jobId;
    change.new_job_id = jobId;
    change.new_job_mgr = formFullHostname(host);
    send(makeRef<JobIdChangedRmEvent>(change));
}

string JobQueue::describe() const
{
    Strings lines;
    for (const Ref<Job>& job : _jobs)
        for (const Step* const step : job->steps)
            lines.push_back(step->id + ' ' + step->stateName());
    return join(lines, "\n");
}

Step& JobQueue::stepNamed(const string& stepId) const
{
    if (Step* const step = findStep(stepId))
        return *step;
    throw QvError("There is no step " + stepId + ".\n");
}

void JobQueue::send(Ref<RmEvent> event)
{
    _daemon.queueResourceManager(makeRef<RmEventOutboundTransaction>(std::move(event)));
}

} // namespace standin
