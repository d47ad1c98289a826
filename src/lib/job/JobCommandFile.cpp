// From the lines of a job command file to a job.
#include "job/JobCommandFile.h"

#include "job/JobKeywords.h"
#include "job/Placement.h"
#include "util/Files.h"

#include <cerrno>
#include <set>
#include <unistd.h>

namespace {

constexpr const char* DefaultClass = "default";

void beginJob(JobDraft& draft, const Submission& submission)
{
    Job& job = *draft.job;
    job.number = submission.jobNumber;
    job.scheddHost = submission.scheddHost;
    job.submitHost = localHostName();
    job.queued = time(nullptr);
    if (const std::optional<Account> account = submission.owner ? submission.owner : getpwuid_qv(geteuid()))
        job.credential = Credential(*account);
    draft.fromScheduler = submission.fromScheduler;
    draft.ownerKnown = submission.owner.has_value();
}

void beginStep(JobDraft& draft, const Submission& submission)
{
    JobDraft::StepDraft& added = draft.steps.emplace_back();
    added.master->taskType = Task::MASTER;
    added.master->taskVars.executable = submission.executableName;

    Step& step = *added.step;
    step.number = draft.job->stepCount();
    step.name = string(step.number);
    step.stepVars.jobClass = DefaultClass;
    step.stepVars.initialDir = submission.submitDirectory;
    draft.job->steps.addStep(step);
}

// The master task runs on the first node. Only a parallel step has other tasks.
void assembleNodes(JobDraft::StepDraft& draft)
{
    Step& step = *draft.step;
    const bool parallel = step.mode == Step::PARALLEL || step.mode == Step::PVM;
    draft.nodes.front().node->tasks.insert_last(draft.master);
    if (!parallel)
        draft.master->resourceReqs = draft.nodes.front().task->resourceReqs;
    for (const auto& [node, task, hosts] : draft.nodes) {
        task->taskType = Task::PARALLEL;
        if (parallel)
            node->tasks.insert_last(task);
        step.nodes.insert_last(node);
        placeNode(step, *node, hosts);
    }
}

// The lists go to the instances that do the work: those of a parallel step's master task take none.
void assignCpus(const JobDraft::StepDraft& draft)
{
    auto next = draft.cpus.begin();
    const bool masterWorks = !draft.step->getAnyNonMasterTask();
    for (Node* const node : draft.step->nodes)
        for (const Task* const task : node->tasks)
            for (TaskInstance* const instance : task->instances)
                if (next != draft.cpus.end() && (masterWorks || !task->isMaster())) {
                    instance->cpuUsage = *next++;
                    node->machines->attributeOf(instance->machine)->cpuUsages.push_back(instance->cpuUsage);
                }
}

Ref<Job> finishJob(JobDraft& draft)
{
    Job& job = *draft.job;
    job.scheddHost = formFullHostname(job.scheddHost.empty() ? localHostName() : job.scheddHost);
    job.identify(job.scheddHost, job.number);
    if (job.name.empty())
        job.name = job.id;

    const std::optional<Account> owner = getpwnam_qv(job.credential.uname);
    for (JobDraft::StepDraft& step : draft.steps) {
        StepVars& vars = step.step->stepVars;
        if (owner && vars.shell.empty())
            vars.shell = owner->shell;
        if (owner && vars.initialDir.empty())
            vars.initialDir = owner->home;
        assembleNodes(step);
        assignCpus(step);
    }
    return draft.job;
}

const char* faultOf(const Step& step)
{
    const Task* const master = step.masterTask();
    if (!master || master->taskVars.executable.empty())
        return "has no executable";
    for (const Node* const node : step.nodes) {
        if (step.mode == Step::SERIAL && (node->maxInstances > 1 || step.nodes.size() > 1))
            return "is serial, but asks for several nodes";
        for (const Task* const task : node->tasks)
            if (task->instancesPerMachine < 1)
                return "asks for no tasks on a node";
    }
    return nullptr;
}

} // namespace

Ref<Job> qvparseM(const string& path, const Submission& submission)
{
    const std::optional<string> text = readFile(path);
    if (!text)
        throw ConfigEntry{{}, {}, path}.error(errorText(errno));
    return parseJobCommands(*text, path, submission);
}

Ref<Job> parseJobCommands(const string& text, const string& fileName, const Submission& submission)
{
    JobDraft draft;
    beginJob(draft, submission);
    forEachConfigLine(text, fileName, [&](const string& line, const string& place) {
        if (equalIgnoringCase(line, "step"))
            beginStep(draft, submission);
        else if (equalIgnoringCase(line, "node") && !draft.steps.empty())
            draft.steps.back().nodes.emplace_back();
        else
            applyKeyword(draft, parseEntry(line, place));
    });
    if (draft.steps.empty())
        throw ConfigEntry{{}, {}, fileName}.error("there is no line \"step\"");
    return finishJob(draft);
}

void qvparseV(const Job& job)
{
    std::set<string> names;
    for (const Step* const step : job.steps) {
        const char* const fault = names.insert(step->name).second ? faultOf(*step) : "has the name of an earlier step";
        if (fault)
            throw QvError(formatted("%s: Step %s %s.\n", dprintf_command(), step->name.c_str(), fault));
    }
}
