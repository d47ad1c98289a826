// The labelled lines of the long listing.
#include "commands/qvrq/LongListing.h"

#include "commands/qvrq/Formats.h"

#include <algorithm>

namespace qvrq {

namespace {

constexpr int StructureVersion = 10;

struct Line {
    std::string_view label;
    string (*value)(const LongStep&);
    bool (*isShown)(const LongStep&) = nullptr;
    // A value of lines of its own, which makes the texts in it visible itself.
    bool isBlock = false;
};

const char* yesOrNo(bool condition)
{
    return condition ? "yes" : "no";
}

// The word of that number, or `otherwise`.
const char* wordOf(int number, std::initializer_list<const char*> words, const char* otherwise)
{
    return number >= 0 && number < std::ssize(words) ? words.begin()[number] : otherwise;
}

const Node* firstNode(const LongStep& s)
{
    return s.medium ? nullptr : s.step.nodes.first();
}

const Task* firstTask(const LongStep& s)
{
    return firstNode(s) ? firstNode(s)->tasks.first() : nullptr;
}

bool isSerial(const LongStep& s)
{
    return s.step.mode == Step::SERIAL;
}

bool isSerialWithNode(const LongStep& s)
{
    return isSerial(s) && firstNode(s);
}

bool isStaging(const LongStep& s)
{
    return (s.vars.has(STEPVARS_FLAG_STAGE_IN) || s.vars.has(STEPVARS_FLAG_STAGE_OUT)) && firstTask(s);
}

bool isKelvane(const LongStep& s)
{
    return s.vars.kelvaneJob();
}

string checkpointKind(const LongStep& s)
{
    if (s.vars.checkpoint != StepVars::CHECKPOINT_INTERVAL)
        return yesOrNo(s.vars.checkpoint == StepVars::CHECKPOINT_YES);
    return s.vars.ckpt->interval > 0 ? formatted("interval(%d)", s.vars.ckpt->interval) : "interval";
}

string checkpointPath(const LongStep& s)
{
    const string& directory = s.vars.ckpt->ckptDir;
    const string& file = s.vars.ckpt->ckptFile;
    if (directory.empty() || file.starts_with("/"))
        return file;
    return directory.ends_with("/") ? directory + file : directory + '/' + file;
}

string rsetName(const LongStep& s)
{
    return s.step.rset->type == RSetReq::RSET_USER_DEFINED ? s.step.rset->name : enum_to_string(s.step.rset->type);
}

// Each option keeps its place, an unspecified one as an empty text: scripts read the line by position.
string affinityOptions(const LongStep& s)
{
    const RSetReq& rset = *s.step.rset;
    Strings options;
    for (const RSetReq::AffinityOption_t option : {rset.taskOption, rset.memoryOption, rset.adapterOption})
        options.emplace_back(enum_to_string(option));
    return join(options);
}

string taskResources(const LongStep& s)
{
    const Task* const task = s.step.mode == Step::PARALLEL ? s.step.getAnyNonMasterTask() : s.step.masterTask();
    return task ? formatResources(task->resourceReqs) : string();
}

string nodeResources(const LongStep& s)
{
    return s.step.nodes.empty() ? string() : formatResources(s.step.nodes.first()->resourceReqs);
}

string nodeUsage(const LongStep& s)
{
    return s.step.sharing == Step::SLICE_NOT_SHARED ? "slice_not_shared"
           : s.step.sharing == Step::NOT_SHARED     ? "not_shared"
                                                    : "shared";
}

string stepCpus(const LongStep& s)
{
    return string(std::clamp<long>(s.step.accountingTotalConsumableUsed(ConsumableCpus), INT_MIN, INT_MAX));
}

string stepMemory(const LongStep& s, const char* resource)
{
    return AbbreviatedByteFormat(s.step.accountingTotalConsumableUsed(resource));
}

string topology(const LongStep& s)
{
    const Step::Details& details = *s.step.details;
    return details.topologyRequirement == "island" ? formatIslandTopology(details.islandCounts)
                                                   : details.topologyRequirement;
}

template <LimitResource Resource, string (*Format)(long)>
string hard(const LongStep& s)
{
    return Format((*s.vars.limits)[Resource].hard);
}

template <LimitResource Resource, string (*Format)(long)>
string soft(const LongStep& s)
{
    QvLimit limit = (*s.vars.limits)[Resource];
    AdjustSoftLimit64(limit.hard, limit.soft);
    return Format(limit.soft);
}

string nothing(const LongStep&)
{
    return {};
}

#define VALUE(expression) [](const LongStep& s) { return string(expression); }
#define WHEN(condition) [](const LongStep& s) -> bool { return condition; }

// The labels that are out of line are so on purpose: scripts match them.
constexpr Line Lines[] = {
    {"        Job Step Id: ", VALUE(s.fullId())},
    {"           Job Name: ", VALUE(s.job.name)},
    {"          Step Name: ", VALUE(s.step.name)},
    {"  Structure Version: ", [](const LongStep&) { return string(StructureVersion); }},
    {"              Owner: ", VALUE(s.job.credential.uname)},
    {"         Queue Date: ", VALUE(NLS_Time_r(s.job.queued))},
    {"             Status: ", VALUE(s.longStatus())},
    {"   Eligibility Time: ", VALUE(NLS_Time_r(s.step.eligibleTime))},
    {"      Dispatch Time: ", VALUE(NLS_Time_r(s.step.dispatchTime))},
    {"Data Staging Script: ", VALUE(firstTask(s)->taskVars.executable), isStaging},
    {"    Completion Date: ", VALUE(s.hasCompletionDate() ? NLS_Time_r(s.step.completed) : "")},
    {"    Completion Code: ", VALUE(s.hasCompletionCode() ? string(s.step.rc) : "")},
    {"      Notifications: ",
     VALUE(
         wordOf(s.vars.notification, {"Always", "Error", "Start", "Never", "Complete", "", "Energy_data_error"}, ""))},
    {" Virtual Image Size: ", VALUE(AbbreviatedByteFormat(s.imageSize() * 1024.0))},
    {"         Large Page: ", VALUE(wordOf(s.vars.options->largePage, {"N", "Y", "M"}, "N"))},
    {"              Trace: ", VALUE(yesOrNo(s.step.details->trace))},
    {"         Coschedule: ", VALUE(yesOrNo(s.vars.has(STEPVARS_FLAG_COSCHEDULE)))},
    {"       SMT required: ", VALUE(wordOf(s.vars.options->smtRequired, {"no", "yes"}, "as_is"))},
    {"    Kelvane Job: ", VALUE(yesOrNo(isKelvane(s)))},
    {"  Kelvane JobID: ", VALUE(parseInt(s.vars.options->kelvaneJobId).value_or(-1)), isKelvane},
    {"     Checkpointable: ", checkpointKind},
    {"  Checkpoint SubDir: ", checkpointPath, isKelvane},
    {"    Checkpoint File: ", checkpointPath, WHEN(!isKelvane(s))},
    {"   Ckpt Execute Dir: ", VALUE(s.vars.ckpt->ckptExecuteDir)},
    {"  Restart From Ckpt: ", VALUE(yesOrNo(s.vars.restartFromCkpt()))},
    {" Restart Same Nodes: ", VALUE(yesOrNo(s.vars.has(STEPVARS_FLAG_RESTART_ON_SAME_NODES)))},
    {"            Restart: ", VALUE(yesOrNo(s.vars.has(STEPVARS_FLAG_RESTART)))},
    {"        Preemptable: ", VALUE(yesOrNo(s.step.preemptable))},
    {" Preempt Wait Count: ", VALUE(s.step.details->preemptWaitList.size())},
    {"     Hold Job Until: ", VALUE(NLS_Time_r(s.vars.startDate))},
    {"               RSet: ", rsetName},
    {"Mcm Affinity Option: ", affinityOptions},
    {"      Task Affinity: ", VALUE(s.step.rset->cores.to_string())},
    {"      Cpus Per Core:  ", VALUE(s.step.rset->cores.cpusPerCore)},
    {"   Parallel Threads:  ", VALUE(s.step.rset->cores.parallelThreads)},
    {"                Cmd: ", VALUE(firstTask(s) ? firstTask(s)->taskVars.executable : ""), isSerialWithNode},
    {"               Args: ", VALUE(firstTask(s) ? firstTask(s)->taskVars.execArgs : ""), isSerialWithNode},
    {"                Env: ", nothing},
    {"                 In: ", VALUE(s.vars.inputFile)},
    {"                Out: ", VALUE(s.vars.outputFile)},
    {"                Err: ", VALUE(s.vars.errorFile)},
    {"Initial Working Dir: ", VALUE(s.vars.initialDir)},
    {"         Dependency: ", VALUE(s.step.details->dependency)},
    {"Data Stg Dependency: ", VALUE(s.vars.options->dstgDependency)},
    {"      Task_geometry: ", VALUE(s.step.details->taskGeometry), WHEN(!s.step.details->taskGeometry.empty())},
    {"          Resources: ", taskResources},
    {"     Node Resources: ", nodeResources},
    {"     Step Resources: ", VALUE(formatResources(s.step.details->resourceReqs))},
    {"       Requirements: ", VALUE(firstNode(s)->requirements), isSerialWithNode},
    {"        Preferences: ", VALUE(firstNode(s)->preferences), isSerialWithNode},
    {"          Step Type: ", VALUE(string(s.typeName()) + (s.job.isInteractive() ? " (Interactive)" : ""))},
    {"     Min Processors: ", nothing, isSerial},
    {"     Max Processors: ", nothing, isSerial},
    {"     Allocated Host: ", VALUE(s.isRunning() && !s.medium ? s.firstMachine() : ""),
     WHEN(isSerial(s) && !s.showsClusters())},
    {"         Node Usage: ", nodeUsage},
    {"    Submitting Host: ", VALUE(s.job.submitHost)},
    {"        Schedd Host: ", VALUE(s.job.scheddHost)},
    {"      Job Queue Key: ", nothing},
    {"        Notify User: ", VALUE(s.vars.options->notifyUser)},
    {"              Shell: ", VALUE(s.vars.shell)},
    {"  Corvalle Group: ", VALUE(s.vars.group)},
    {"              Class: ", VALUE(s.vars.jobClass)},
    {"    Ckpt Hard Limit: ", hard<LIMIT_CKPT_TIME, FormatTimeLimit>},
    {"    Ckpt Soft Limit: ", soft<LIMIT_CKPT_TIME, FormatTimeLimit>},
    {"     Cpu Hard Limit: ", hard<LIMIT_CPU, FormatTimeLimit>},
    {"     Cpu Soft Limit: ", soft<LIMIT_CPU, FormatTimeLimit>},
    {"    Data Hard Limit: ", hard<LIMIT_DATA, FormatByteLimit>},
    {"    Data Soft Limit: ", soft<LIMIT_DATA, FormatByteLimit>},
    {"      As Hard Limit: ", hard<LIMIT_AS, FormatByteLimit>},
    {"      As Soft Limit: ", soft<LIMIT_AS, FormatByteLimit>},
    {"   Nproc Hard Limit: ", hard<LIMIT_NPROC, FormatUnitLimit>},
    {"   Nproc Soft Limit: ", soft<LIMIT_NPROC, FormatUnitLimit>},
    {" Memlock Hard Limit: ", hard<LIMIT_MEMLOCK, FormatByteLimit>},
    {" Memlock Soft Limit: ", soft<LIMIT_MEMLOCK, FormatByteLimit>},
    {"   Locks Hard Limit: ", hard<LIMIT_LOCKS, FormatUnitLimit>},
    {"   Locks Soft Limit: ", soft<LIMIT_LOCKS, FormatUnitLimit>},
    {"  Nofile Hard Limit: ", hard<LIMIT_NOFILE, FormatUnitLimit>},
    {"  Nofile Soft Limit: ", soft<LIMIT_NOFILE, FormatUnitLimit>},
    {"    Core Hard Limit: ", hard<LIMIT_CORE, FormatByteLimit>},
    {"    Core Soft Limit: ", soft<LIMIT_CORE, FormatByteLimit>},
    {"    File Hard Limit: ", hard<LIMIT_FILE, FormatByteLimit>},
    {"    File Soft Limit: ", soft<LIMIT_FILE, FormatByteLimit>},
    {"   Stack Hard Limit: ", hard<LIMIT_STACK, FormatByteLimit>},
    {"   Stack Soft Limit: ", soft<LIMIT_STACK, FormatByteLimit>},
    {"     Rss Hard Limit: ", hard<LIMIT_RSS, FormatByteLimit>},
    {"     Rss Soft Limit: ", soft<LIMIT_RSS, FormatByteLimit>},
    {"Step Cpu Hard Limit: ", hard<LIMIT_TASK_CPU, FormatTimeLimit>},
    {"Step Cpu Soft Limit: ", soft<LIMIT_TASK_CPU, FormatTimeLimit>},
    {"Wall Clk Hard Limit: ", hard<LIMIT_WALL_CLOCK, FormatTimeLimit>},
    {"Wall Clk Soft Limit: ", soft<LIMIT_WALL_CLOCK, FormatTimeLimit>},
    {"            Comment: ", VALUE(s.vars.options->comment)},
    {"            Account: ", VALUE(s.vars.account)},
    {"         Unix Group: ", VALUE(s.job.credential.gname)},
    {"      Bulk Transfer: ", VALUE(s.step.bulkXfer() ? "Yes" : "No")},
    {"Adapter Requirement: ", VALUE(FormatAdapterReqList(s.step.details->adapterReqs))},
    {"          Step Cpus: ", stepCpus},
    {"Step Virtual Memory: ", VALUE(stepMemory(s, ConsumableVirtualMemory))},
    {"   Step Real Memory: ", VALUE(stepMemory(s, ConsumableMemory))},
    {"Step Large Page Mem: ", VALUE(stepMemory(s, ConsumableLargePageMemory))},
    {"Topology Requirement: ", topology},
    {"     Network Usages: ", VALUE(FormatNetworkUsage(s.step.details->networkUsages)), nullptr, true},
    {"       Scheduler ID: ", VALUE(s.job.schedulerId)},
    {"    Monitor Program: ", VALUE(s.step.details->monitorProgram)},
};

#undef VALUE
#undef WHEN

void displayEnergyRequest(const LongStep& s, string& out)
{
    const StepVars::Options& asked = *s.vars.options;
    if (asked.PerfVariation != StepVars::NoEnergyRequest)
        out.appendf("    Perf. Variation: %1$.2f%%\n", s.step.energy->perfDegradation);
    else if (asked.MaxPerfDecreaseAllowed != StepVars::NoEnergyRequest)
        out.appendf("  Perf. Degradation: %1$.2f%%\n", s.step.energy->perfDegradation);
    else if (asked.EnergySavingReq != StepVars::NoEnergyRequest)
        out.appendf("Req. Energy Savings: %1$.2f%%\n", s.step.energy->energySaving);
}

void display_step_etag_info(const LongStep& s, string& out)
{
    constexpr double KilohertzPerGigahertz = 1e6;
    constexpr double JoulesPerKilowattHour = 3.6e6;
    constexpr double LeastKilowattHours = 1e-6;
    constexpr int LongestDuration = 10;

    const Step::Energy& energy = *s.step.energy;
    const int seconds = energy.flags & Step::FLAG_ENERGY_FIRSTTIMERUN ? 0 : energy.estimatedTime;
    const double gigahertz = energy.cpuFrequency / KilohertzPerGigahertz;
    const double kilowattHours = s.step.machines->size() * energy.powerPerMachine * seconds / JoulesPerKilowattHour;

    out.appendf("  Energy Policy Tag: %1$s\n", visible(energy.tag).c_str());
    displayEnergyRequest(s, out);
    out += gigahertz >= 1 ? formatted("      CPU Frequency: %1$.2f GHz\n", gigahertz) : "      CPU Frequency:\n";
    out += kilowattHours >= LeastKilowattHours ? formatted("Est. Power Consumed: %1$f kWh\n", kilowattHours)
                                               : "Est. Power Consumed:\n";
    out += seconds > 0 ? formatted("Est. Execution Time: %1$s (%2$d seconds)\n",
                                   formatDuration(seconds).substr(0, LongestDuration).c_str(), seconds)
                       : "Est. Execution Time:\n";
}

} // namespace

void DisplayStepLong(const LongStep& record, string& out)
{
    out.appendf("=============== Job Step %s ===============\n", visible(record.fullId()).c_str());
    for (const Line& line : Lines)
        if (!line.isShown || line.isShown(record))
            out.append(line.label).append(line.isBlock ? line.value(record) : visible(line.value(record))).append("\n");
    if ((record.step.energy->flags & Step::FLAG_ENERGY_ON) && record.step.sharing == Step::NOT_SHARED)
        display_step_etag_info(record, out);
    displayNodeSections(record, out);
}

} // namespace qvrq
