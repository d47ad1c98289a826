// The query interface: how commands ask the resource manager and the execution daemons.
//
//     qvr_handle handle;
//     qvr_query query;
//     QueryObjects objects;
//     qvr_error_record error;
//     if (qvr_init_resmgr(QVR_API_VERSION, handle, error) != QVR_API_OK ||
//         qvr_query_set(query, QVR_JOBS_QUERY, {{QVR_QUERY_USER, {"ann"}}}, error) != QVR_API_OK ||
//         qvr_query_get_data(handle, query, QVR_QUERY_RESOURCE_MANAGER, "", objects, error) != QVR_API_OK)
//         qvr_error(error);
//     for (const Job& job : objects.as<Job>())
//         ...
#pragma once

#include "api/QueryParms.h"
#include "util/QvError.h"

#include <ranges>

inline constexpr int QVR_API_VERSION = 410;

enum qvr_ret_code { QVR_API_OK = 0, QVR_API_COMM_ERROR = 1, QVR_API_ERROR = 2 };

// Each with the class of its objects.
enum qvr_query_type {
    QVR_REGIONS_QUERY = 0,          // QvRegion
    QVR_JOBS_QUERY = 1,             // Job
    QVR_MACHINES_QUERY = 2,         // QvMachine, outside the machine table
    QVR_WLMSTAT_QUERY = 3,          // WlmStat, from an execution daemon
    QVR_CLUSTER_QUERY = 4,          // QvCluster; with the energy filter QvCoEfficients, with capping QvEngCappingStats
    QVR_MACHINE_GROUP_QUERY = 5,    // QvMachineGroup
    QVR_JOBQ_SUMMARY_QUERY = 6,     // JobSummary
    QVR_ACROSS_SUPERNODE_QUERY = 7, // QvMachine
    QVR_SUPERNODE_QUERY = 8,        // QvMachine
};

enum qvr_query_filter_type {
    QVR_QUERY_USER = 0,
    QVR_QUERY_GROUP = 1,
    QVR_QUERY_JOBID = 2,
    QVR_QUERY_STEPID = 3,
    QVR_QUERY_HOST = 6,
    QVR_QUERY_MEDIUM = 7,
    QVR_QUERY_CLASS = 9,
    QVR_QUERY_ENERGY = 10,
    QVR_QUERY_CAPPING = 12,
};

enum qvr_query_source { QVR_QUERY_RESOURCE_MANAGER = 0, QVR_QUERY_STARTD = 1 };

struct qvr_query_filter_t {
    qvr_query_filter_type filter_type;
    Strings filter_data = {};
};

using QueryFilters = std::vector<qvr_query_filter_t>;
using qvr_error_record = std::optional<QvError>;

struct qvr_handle {
    // The one that answered last; before that, the one most likely to. Empty when none is configured.
    string resourceManager;
};

struct qvr_query {
    qvr_query_type type = QVR_JOBS_QUERY;
    QueryParms parms; // a listing may narrow `specifications` to what it prints
};

// The records of one answer, in the order in which they came.
struct QueryObjects : std::vector<Ref<Context>> {
    // They are all of the class that the query's type names.
    template <class Record>
    auto as() const
    {
        return std::views::transform(*this,
                                     [](const Ref<Context>& one) -> Record& { return static_cast<Record&>(*one); });
    }
};

// Reads the configuration. It asks nobody, so it succeeds while the resource manager is down.
qvr_ret_code qvr_init_resmgr(int level, qvr_handle& handle, qvr_error_record& error);
// Fails on a filter that the type does not take.
qvr_ret_code qvr_query_set(qvr_query& query, qvr_query_type type, const QueryFilters& filters, qvr_error_record& error);
// Reads the whole answer. `host` names the execution daemon's machine. QVR_API_COMM_ERROR leaves message 2512-301.
qvr_ret_code qvr_query_get_data(qvr_handle& handle, const qvr_query& query, qvr_query_source source, const string& host,
                                QueryObjects& objects, qvr_error_record& error);
// Prints the record, if there is one, through the default printer, and clears it.
void qvr_error(qvr_error_record& error);
