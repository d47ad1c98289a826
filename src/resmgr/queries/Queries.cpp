// Which class answers which query.
#include "resmgr/queries/Queries.h"

#include "resmgr/queries/EnergyTagQuery.h"
#include "resmgr/queries/JobQueries.h"
#include "resmgr/queries/MachineQueries.h"

namespace resmgr {

// Binds eight query commands to the classes that answer them, each with a name that usually
// matches the class; the exceptions are QueryEnergyTags, added as QueryEnergyTag, and
// JobEligibleInboundTransaction, added as JobEligible, so a search by name can miss them.
void addQueryCommands(CommandTable& commands)
{
    commands.add<QueryClusters>(QueryClustersCmd, "QueryClusters");
    commands.add<QueryJobs>(QueryJobsCmd, "QueryJobs");
    commands.add<QueryMachines>(QueryMachinesCmd, "QueryMachines");
    commands.add<QueryRegions>(QueryRegionsCmd, "QueryRegions");
    commands.add<QueryMachineGroup>(QueryMachineGroupCmd, "QueryMachineGroup");
    commands.add<QueryJobQueueSummary>(QueryJobQueueSummaryCmd, "QueryJobQueueSummary");
    commands.add<JobEligibleInboundTransaction>(JobEligibleCmd, "JobEligible");
    commands.add<QueryEnergyTags>(QueryEnergyTagCmd, "QueryEnergyTag");
}

} // namespace resmgr
