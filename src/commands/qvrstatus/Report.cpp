// The queries of each level, and the choice of the listing.
#include "commands/qvrstatus/Report.h"

#include "commands/qvrstatus/ClusterListings.h"
#include "commands/qvrstatus/GroupListings.h"
#include "commands/qvrstatus/Summary.h"
#include "commands/qvrstatus/Topology.h"
#include "process/ApiProcess.h"

namespace qvrstatus {

namespace {

using Attributes = std::vector<QV_Specification>;

// The machine attributes that a listing needs; none stands for all.
Attributes attributesFor(DisplayFormat format)
{
    switch (format) {
    case STATUS_LONG_FORMAT:
        return {};
    case STATUS_ADAPTER_LONG_FORMAT:
        return {QV_VarMachineName, QV_VarAdapterList};
    case STATUS_MACH_RES_FORMAT:
    case STATUS_MACH_MCM_FORMAT:
        return {QV_VarMachineName, QV_VarArchitecture,    QV_VarOpSys,         QV_VarStartdState, QV_VarResourceList,
                QV_VarAdapterList, QV_VarRSetSupportType, QV_VarAvailableCpus, QV_VarMcmList};
    default:
        // clang-format off
        return {QV_VarMachineName, QV_VarArchitecture, QV_VarOpSys, QV_VarRealMemory, QV_VarCpus,
                QV_VarStartdRunsHere, QV_VarStartdState, QV_VarStartdRunning, QV_VarLoadAverage, QV_VarKeyboardIdle,
                QV_VarSwapSpace, QV_VarDisk, QV_VarCustomMetric,
                QV_VarScheddRunsHere, QV_VarScheddState, QV_VarScheddTotalJobs,
                QV_VarScheddStarting, QV_VarScheddRemovePending, QV_VarScheddPending, QV_VarScheddRunning,
                QV_VarSuperNode, QV_VarSuperSegment, QV_VarShuffleExchangeSegment, QV_VarSector};
        // clang-format on
    }
}

void reportNoMachineStatus()
{
    dprintfx(Debug::Error, "%1$s: There is currently no machine status to report.\n", MyName);
}

class Reporter {
public:
    Reporter(qvr_handle& handle, const Options& options) : _handle(handle), _options(options) {}

    void regions();
    void cluster();
    void groups();
    void machines();
    void topology();

private:
    // The records live as long as the reporter.
    template <class Record>
    std::vector<const Record*> ask(qvr_query_type type, const QueryFilters& filters = {},
                                   const Attributes& attributes = {});
    Machines askMachines(qvr_query_type type, const QueryFilters& filters = {})
    {
        return ask<QvMachine>(type, filters, attributesFor(_options.display_choice));
    }
    template <class Record, class Display>
    void displayClusters(const QueryFilters& filters, Display display);
    QueryFilters hostFilter() const;
    ResourceManagers managers() const { return {settings().resourceManagers.front(), _handle.resourceManager}; }
    bool chose(DisplayFormat format) const { return _options.display_choice == format; }

    qvr_handle& _handle;
    const Options& _options;
    std::vector<QueryObjects> _answers;
};

template <class Record>
std::vector<const Record*> Reporter::ask(qvr_query_type type, const QueryFilters& filters, const Attributes& attributes)
{
    qvr_query query;
    qvr_error_record error;
    if (qvr_query_set(query, type, filters, error) != QVR_API_OK)
        throw QvError(*error);
    for (const QV_Specification attribute : attributes)
        query.parms.specifications.insert(attribute);
    QueryObjects& answer = _answers.emplace_back();
    if (qvr_query_get_data(_handle, query, QVR_QUERY_RESOURCE_MANAGER, "", answer, error) != QVR_API_OK)
        throw QvError(*error);

    std::vector<const Record*> records;
    for (const Record& record : answer.as<Record>())
        records.push_back(&record);
    return records;
}

template <class Record, class Display>
void Reporter::displayClusters(const QueryFilters& filters, Display display)
{
    const std::vector<const Record*> records = ask<Record>(QVR_CLUSTER_QUERY, filters);
    if (records.empty())
        reportNoMachineStatus();
    for (const Record* const record : records)
        display(*record);
}

QueryFilters Reporter::hostFilter() const
{
    return _options.hostlist.empty() ? QueryFilters() : QueryFilters{{QVR_QUERY_HOST, _options.hostlist}};
}

void Reporter::regions()
{
    const Regions regions = ask<QvRegion>(QVR_REGIONS_QUERY);
    if (regions.empty())
        dprintfx(Debug::Error, "%1$s: There is currently no region status to report.\n", MyName);
    for (const QvRegion* const region : regions)
        DisplayRegionFormat(*region);
}

void Reporter::cluster()
{
    const Regions regions = ask<QvRegion>(QVR_REGIONS_QUERY);
    if (_options.has('e'))
        return displayClusters<QvCoEfficients>({{QVR_QUERY_ENERGY}}, DisplayEnergyCoeffsStatusShort);
    if (_options.has('p'))
        return displayClusters<QvEngCappingStats>({{QVR_QUERY_CAPPING}}, DisplayEnergyCappingStatusShort);
    displayClusters<QvCluster>({}, [&](const QvCluster& cluster) {
        if (chose(STATUS_SHORT_FORMAT))
            DisplayClusterShortFormat(cluster, regions, managers());
        else if (chose(STATUS_LONG_FORMAT))
            DisplayClusterLongFormat(cluster, regions, managers(), _options);
    });
}

void Reporter::groups()
{
    const bool withOthers = chose(STATUS_SHORT_FORMAT) && _options.hostlist.empty();
    const Machines others = withOthers ? askMachines(QVR_MACHINES_QUERY, {{QVR_QUERY_HOST, {"others"}}}) : Machines();
    const Groups groups = ask<QvMachineGroup>(QVR_MACHINE_GROUP_QUERY, hostFilter());
    if (groups.empty() && others.empty())
        reportNoMachineStatus();
    else if (chose(STATUS_SHORT_FORMAT))
        DisplayMachineGroupShortFormat(groups, others, _options);
    else if (chose(STATUS_LONG_FORMAT))
        for (const QvMachineGroup* const group : groups)
            DisplayMachineGroupLongFormat(*group);
}

void Reporter::machines()
{
    const Regions regions = chose(STATUS_LONG_FORMAT) ? ask<QvRegion>(QVR_REGIONS_QUERY) : Regions();
    const Machines machines = askMachines(QVR_MACHINES_QUERY, hostFilter());
    if (machines.empty())
        return reportNoMachineStatus();
    if (chose(STATUS_LONG_FORMAT))
        return DisplayLongFormat(machines, regions, _options);
    if (chose(STATUS_ADAPTER_LONG_FORMAT))
        return DisplayAdapterLongFormat(machines, _options);
    listMachines(machines, _options);
    if (_options.listsColumns() && _options.hostlist.empty() && !_options.super_group)
        DisplaySummary(machines, ApiProcess::administration(), managers());
}

void Reporter::topology()
{
    const QueryLevel level = _options.query_level;
    const Machines machines = askMachines(level == SUPER_LEVEL ? QVR_SUPERNODE_QUERY : QVR_ACROSS_SUPERNODE_QUERY);
    if (machines.empty())
        reportNoMachineStatus();
    else if (chose(STATUS_SUPER_FORMAT))
        listTopology(machines, level);
}

} // namespace

void report(qvr_handle& handle, const Options& options)
{
    Reporter reporter(handle, options);
    switch (options.query_level) {
    case CLUSTER_LEVEL:
        return reporter.cluster();
    case MACHINE_GROUP_LEVEL:
        return reporter.groups();
    case MACHINE_LEVEL:
        return options.has('d') ? reporter.regions() : reporter.machines();
    case ACROSS_SUPER_LEVEL:
    case SUPER_LEVEL:
        return reporter.topology();
    }
}

} // namespace qvrstatus
