// Asking execution daemons for workload statistics, and printing them.
#include "commands/qvrq/WorkloadStatistics.h"

#include "commands/qvrq/JobListing.h"
#include "job/Statistics.h"

namespace qvrq {

namespace {

// Asks execution daemons for the workload statistics of a step and prints them for each machine.
// reportMachine() does one query and prints its answer; the two public functions differ in how
// they find the machines and in who prints the heading. For a list of jobs, each running step gets
// one heading with its machines below it. For a single host and step, the heading is handed on and
// appears only if there are statistics.
string headingOf(const string& step)
{
    return formatted("=============== Job Step %1$s ===============\n", step.c_str());
}

void DisplayWlmStatInfo(const string& host, const WlmStat& used)
{
    // The arguments have to keep the order and the types of the conversions: a snapshot is an int
    // except for virtual memory, where it is a long.
    dprintfx(Debug::Output,
             "%s:\n"
             "\tResource: CPU\n\t\tsnapshot: %d\n\t\ttotal: %ld\n"
             "\tResource: Real Memory\n\t\tsnapshot: %d\n\t\thigh water: %ld\n"
             "\tResource: Virtual Memory\n\t\tsnapshot: %ld\n\t\thigh water: %ld\n"
             "\tResource: Large Page Memory\n\t\tsnapshot: %d\n",
             host.c_str(), used.cpuSnapshot, used.cpuTotal, used.realMemorySnapshot, used.realMemoryHighWater,
             used.virtualMemorySnapshot, used.virtualMemoryHighWater, used.largePageSnapshot);
}

// The heading is printed only before statistics.
bool reportMachine(qvr_handle& handle, const string& host, const string& stepId, const string& heading = {})
{
    qvr_query query;
    QueryObjects statistics;
    qvr_error_record error;
    // The daemon is asked only if the query could be set up. A failure of either call leaves its
    // reason in the same record.
    if (qvr_query_set(query, QVR_WLMSTAT_QUERY, {{QVR_QUERY_STEPID, {stepId}}}, error) != QVR_API_OK ||
        qvr_query_get_data(handle, query, QVR_QUERY_STARTD, host, statistics, error) != QVR_API_OK) {
        qvr_error(error);
        return false;
    }
    // An empty answer is still an answer, so it is reported as such and the result is true.
    if (statistics.empty()) {
        printNothingToReport();
    } else {
        printText(heading);
        DisplayWlmStatInfo(host, statistics.as<WlmStat>().front());
    }
    return true;
}

} // namespace

bool ProcessJobsForWlmStat(qvr_handle& handle, const QueryObjects& jobs)
{
    bool found = false;
    bool allAnswered = true;
    for (const Job& job : jobs.as<Job>())
        for (const Step* const step : job.steps) {
            if (step->state() != Step::STATE_RUNNING)
                continue;
            found = true;
            printText(headingOf(step->resmgrid()));
            // With &= every machine is asked even after one has failed; a short-circuiting &&
            // would skip the rest.
            for (const auto [machine, status] : *step->machines)
                allAnswered &= reportMachine(handle, machine.name, step->id);
        }
    // Having no running step is not a failure: the result stays true.
    if (!found)
        printNothingToReport();
    return allAnswered;
}

bool ProcessWlmStat(qvr_handle& handle, const string& host, const string& stepId)
{
    return reportMachine(handle, host, stepId, headingOf(stepId + '@' + host));
}

} // namespace qvrq
