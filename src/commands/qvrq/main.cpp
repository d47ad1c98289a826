// qvrq: lists the job steps that the resource manager knows.
#include "commands/cmdutil/CommandLine.h"
#include "commands/cmdutil/Heap.h"
#include "commands/qvrq/JobListing.h"
#include "commands/qvrq/WorkloadStatistics.h"
#include "config/Settings.h"
#include "util/Printer.h"

namespace qvrq {

namespace {

// Runs the command from its arguments to its exit code. The options are read in two passes around
// connect(), then run() picks one of three listings, each of which builds its filters and sends
// its query over the same handle. Errors of the API pass through check(), which reports them and
// throws Exit; main() turns that into the exit code. The workload listing instead tells by its
// bool result whether the machines answered.
void check(qvr_ret_code result, qvr_error_record& error)
{
    qvr_error(error);
    if (result != QVR_API_OK)
        throw Exit{EXIT_FAILURE};
}

qvr_handle connect()
{
    qvr_handle handle;
    qvr_error_record error;
    check(qvr_init_resmgr(QVR_API_VERSION, handle, error), error);
    // fail() does not return, so a handle that leaves this function names a resource manager.
    if (handle.resourceManager.empty())
        fail("%1$s: The resource manager is not defined in the Corvalle configuration file.\n");
    return handle;
}

// The answer lives to the end of the process: freeing tens of thousands of jobs would only delay that.
const QueryObjects& ask(qvr_handle& handle, qvr_query_type type, const QueryFilters& filters, Vector<int> attributes)
{
    // Every call would fill this same object. That works because run() takes a single branch, and
    // each branch asks at most once.
    static auto* const objects = new QueryObjects();
    qvr_query query;
    qvr_error_record error;
    check(qvr_query_set(query, type, filters, error), error);
    query.parms.specifications = std::move(attributes);
    check(qvr_query_get_data(handle, query, QVR_QUERY_RESOURCE_MANAGER, {}, *objects, error), error);
    return *objects;
}

QueryFilters jobFilters(const Options& options)
{
    constexpr size_t MostFilters = 2;
    QueryFilters filters;
    // A list without names adds no filter at all, rather than a filter that names nothing.
    const auto add = [&](qvr_query_filter_type type, const Strings& names) {
        if (!names.empty())
            filters.push_back({type, names});
    };
    // Ids take precedence: hosts, users and the medium option are then not turned into filters.
    if (options.ids) {
        add(QVR_QUERY_JOBID, options.ids->jobs);
        add(QVR_QUERY_STEPID, options.ids->steps);
        return filters;
    }
    add(QVR_QUERY_HOST, options.hosts);
    add(QVR_QUERY_USER, options.users);
    if (options.medium)
        filters.push_back({QVR_QUERY_MEDIUM});
    // Hosts with users make two filters and pass; adding the medium option makes three and ends
    // the command here.
    if (filters.size() > MostFilters)
        fail("%1$s: 2512-176 Internal errors detected. Exiting.\n");
    return filters;
}

void listJobs(qvr_handle& handle, const Options& options)
{
    const QueryObjects& jobs = ask(handle, QVR_JOBS_QUERY, jobFilters(options), attributesOfListing(options));
    if (jobs.empty())
        printNothingToReport();
    else
        DisplayJobInfo(jobs, options);
}

void listSummary(qvr_handle& handle, MinorDisplayOption minor)
{
    QueryFilters filters;
    // A total needs no filter. Any minor option other than total, user and group falls through to
    // the class filter.
    if (minor != QRY_TOTAL)
        filters.push_back({minor == QRY_USER    ? QVR_QUERY_USER
                           : minor == QRY_GROUP ? QVR_QUERY_GROUP
                                                : QVR_QUERY_CLASS});
    DisplayJobSummaryInfo(ask(handle, QVR_JOBQ_SUMMARY_QUERY, filters, {}), minor);
}

bool listWorkload(qvr_handle& handle, const Options& options)
{
    // Without enforced resources there is nothing to ask for; this counts as success, so the
    // command exits with EXIT_SUCCESS.
    if (settings().enforcedResources.empty()) {
        dprintfx(Debug::Output, "%1$s: Consumable resources are not being enforced for this cluster.\n", MyName);
        return true;
    }
    // Takes for granted that ids are present and hold at least one step whenever a host is given;
    // only the first host and the first step are used.
    if (!options.hosts.empty())
        return ProcessWlmStat(handle, options.hosts.front(), options.ids->steps.front());
    // Keep this in step with ProcessJobsForWlmStat(), which reads the state, the id and the
    // machines of each step.
    const Vector<int> attributes{QV_VarJobScheddHost, QV_VarJobSteps, QV_VarStepId, QV_VarStepState,
                                 QV_VarStepMachines};
    return ProcessJobsForWlmStat(handle, ask(handle, QVR_JOBS_QUERY, jobFilters(options), attributes));
}

int run(int argc, char** argv)
{
    if (!NLS_CommandLineCheck(argc, argv))
        return EXIT_FAILURE;
    Options options;
    // Comes before connect(), so that help and version can be had without a configuration.
    options.readFirstPass(argc, argv);
    qvr_handle handle = connect();
    options.readSecondPass(argc, argv);

    // Tested before the major option, because the workload listing is chosen by the minor one
    // alone.
    if (options.minor == QRY_WLMSTAT)
        return listWorkload(handle, options) ? EXIT_SUCCESS : EXIT_FAILURE;
    if (options.major == QRY_SUMMARY)
        listSummary(handle, options.minor);
    else
        listJobs(handle, options);
    return EXIT_SUCCESS;
}

} // namespace

} // namespace qvrq

int main(int argc, char** argv)
{
    keepHeapInHugePages();
    Printer::printListingToStdout();
    // The reason has been printed by the time Exit arrives, so only its code is left to pass on.
    try {
        return qvrq::run(argc, argv);
    } catch (const qvrq::Exit& exit) {
        return exit.code;
    }
}
