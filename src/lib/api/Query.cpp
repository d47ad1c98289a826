// From filters to a request, and from its reply to records.
#include "api/Query.h"

#include "cluster/Energy.h"
#include "cluster/QvCluster.h"
#include "fwork/Channel.h"
#include "job/Job.h"
#include "job/Statistics.h"
#include "process/ApiProcess.h"
#include "process/ManagerRecord.h"
#include "sdo/RecordScope.h"
#include "util/UserId.h"

#include <algorithm>
#include <unistd.h>

namespace {

using RecordMaker = Ref<Context> (*)();

template <class Record>
Ref<Context> make()
{
    return makeRef<Record>();
}

struct QueryKind {
    AllCommands command;
    int filters; // the flags of those that it takes
    RecordMaker makeRecord;
};

// By qvr_query_type.
constexpr QueryKind Kinds[] = {
    {QueryRegionsCmd, 0, make<QvRegion>},
    {QueryJobsCmd, QUERY_JOBID | QUERY_STEPID | QUERY_HOST | QUERY_USER | QUERY_GROUP | QUERY_CLASS | QUERY_MEDIUM,
     make<Job>},
    {QueryMachinesCmd, QUERY_HOST, make<QvMachine>},
    {QueryWlmStatCmd, QUERY_STEPID, make<WlmStat>},
    {QueryClustersCmd, QUERY_ENERGY | QUERY_CAPPING, make<QvCluster>},
    {QueryMachineGroupCmd, QUERY_HOST, make<QvMachineGroup>},
    {QueryJobQueueSummaryCmd, QUERY_USER | QUERY_GROUP | QUERY_CLASS, make<JobSummary>},
    {QueryMachinesCmd, 0, make<QvMachine>},
    {QueryMachinesCmd, 0, make<QvMachine>},
};

struct FilterKind {
    qvr_query_filter_type type;
    QueryFlags flag;
    Strings QueryParms::*list;
};

constexpr FilterKind Filters[] = {
    {QVR_QUERY_USER, QUERY_USER, &QueryParms::users},     {QVR_QUERY_GROUP, QUERY_GROUP, &QueryParms::groups},
    {QVR_QUERY_JOBID, QUERY_JOBID, &QueryParms::jobs},    {QVR_QUERY_STEPID, QUERY_STEPID, &QueryParms::steps},
    {QVR_QUERY_HOST, QUERY_HOST, &QueryParms::hosts},     {QVR_QUERY_MEDIUM, QUERY_MEDIUM, nullptr},
    {QVR_QUERY_CLASS, QUERY_CLASS, &QueryParms::classes}, {QVR_QUERY_ENERGY, QUERY_ENERGY, nullptr},
    {QVR_QUERY_CAPPING, QUERY_CAPPING, nullptr},
};

RecordMaker recordMakerOf(const qvr_query& query)
{
    if (query.parms.has(QUERY_ENERGY))
        return make<QvCoEfficients>;
    return query.parms.has(QUERY_CAPPING) ? make<QvEngCappingStats> : Kinds[query.type].makeRecord;
}

// A reply is records of one class, then an integer element.
bool receiveObjects(QvStream& stream, RecordMaker makeRecord, QueryObjects& objects)
{
    for (QV_Type type = QV_NullType; stream.get(type);) {
        if (int ending = 0; type == QV_IntegerType)
            return stream.receiveRecord(ending);
        const RecordScope scope(stream, true);
        Ref<Context> record = makeRecord();
        if (type != QV_ContextType || !stream.get(type) || type != record->sub_type() || !record->routeBody(stream))
            break;
        objects.push_back(std::move(record));
    }
    return false;
}

// The channel tells afterwards whether the listener turned it away.
bool ask(Channel& channel, const qvr_query& query, QueryObjects& objects)
{
    const bool answered = channel.call(Kinds[query.type].command, [&](QvStream& stream) {
        objects.clear();
        return stream.sendRecord(query.parms) && receiveObjects(stream, recordMakerOf(query), objects);
    });
    channel.finish();
    return answered;
}

// Only the active resource manager listens.
Channel connectToResourceManager(qvr_handle& handle)
{
    // One that turns its callers away listens: it is busy.
    if (Channel channel(Destination::resourceManager(handle.resourceManager)); channel || channel.turnedAway())
        return channel;
    for (const string& candidate : settings().resourceManagers) {
        if (candidate == handle.resourceManager)
            continue;
        if (Channel channel(Destination::resourceManager(candidate)); channel) {
            handle.resourceManager = candidate;
            return channel;
        }
    }
    return {};
}

qvr_ret_code refuse(qvr_error_record& error, const string& reason)
{
    error.emplace(formatted("%s: %s\n", dprintf_command(), reason.c_str()));
    return QVR_API_ERROR;
}

} // namespace

qvr_ret_code qvr_init_resmgr(int level, qvr_handle& handle, qvr_error_record& error)
{
    if (level != QVR_API_VERSION)
        return refuse(error, formatted("Level %d of the query interface is not supported.", level));
    try {
        ApiProcess::create();
    } catch (const QvError& failure) {
        error = failure;
        return QVR_API_ERROR;
    }
    const Strings managers = likelyManagers(ManagerRole::Resource, settings().resourceManagers);
    handle.resourceManager = managers.empty() ? string() : managers.front();
    return QVR_API_OK;
}

qvr_ret_code qvr_query_set(qvr_query& query, qvr_query_type type, const QueryFilters& filters, qvr_error_record& error)
{
    query = {type, {}};
    query.parms.nameRealUser();
    query.parms.flags = filters.empty() ? QUERY_ALL : 0;
    for (const auto& [filterType, data] : filters) {
        const FilterKind* const filter = std::ranges::find(Filters, filterType, &FilterKind::type);
        if (filter == std::end(Filters) || !(Kinds[type].filters & filter->flag))
            return refuse(error, formatted("Query type %d does not take filter type %d.", type, filterType));
        query.parms.flags |= filter->flag;
        if (filter->list)
            query.parms.*filter->list = data;
    }
    return QVR_API_OK;
}

qvr_ret_code qvr_query_get_data(qvr_handle& handle, const qvr_query& query, qvr_query_source source, const string& host,
                                QueryObjects& objects, qvr_error_record& error)
{
    objects.clear();
    const bool fromStartd = source == QVR_QUERY_STARTD;
    if (fromStartd != (query.type == QVR_WLMSTAT_QUERY))
        return refuse(error, formatted("Query type %d cannot be sent to source %d.", query.type, source));
    Channel channel = fromStartd ? Channel(Destination::startd(host)) : connectToResourceManager(handle);
    if (ask(channel, query, objects))
        return QVR_API_OK;
    const bool turnedAway = channel.turnedAway(), ownConnections = channel.knewTheUser();

    objects.clear();
    const char* const daemon = fromStartd ? "Corval_startd" : "Corval_resource_mgr";
    const string& daemonHost = fromStartd ? host : handle.resourceManager;
    if (turnedAway && ownConnections)
        error.emplace(formatted("%1$s: The %2$s daemon on host %3$s is busy with the connections of user %4$s, and "
                                "none of them left a place for this one.\n",
                                dprintf_command(), daemon, daemonHost.c_str(), userName(getuid()).c_str()));
    else if (turnedAway)
        error.emplace(formatted("%1$s: The %2$s daemon on host %3$s is busy with the connections of this machine's "
                                "callers, and none of them left a place for this one.\n",
                                dprintf_command(), daemon, daemonHost.c_str()));
    else
        error.emplace(
            formatted("%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host %3$s.\n",
                      dprintf_command(), daemon, daemonHost.c_str()));
    return QVR_API_COMM_ERROR;
}

void qvr_error(qvr_error_record& error)
{
    if (error)
        dprintfx(Debug::Error, "%s", error->explain().c_str());
    error.reset();
}
