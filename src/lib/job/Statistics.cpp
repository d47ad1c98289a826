// The attributes of job summaries and workload statistics.
#include "job/Statistics.h"

#include "sdo/Attribute.h"

// Ties the specification numbers of job summaries and workload statistics to the members that hold
// the figures. Each class hands out one table, built on the first call and then shared by all its
// objects, which works because a table names members and holds no object's values.
const AttributeTable& JobSummary::attributes() const
{
    static const AttributeTable table = AttributeTable::of<JobSummary>({
        ATTRIBUTE(QVR_JobSummaryName, &JobSummary::name),
        ATTRIBUTE(QVR_JobSummaryRunningCount, &JobSummary::running),
        ATTRIBUTE(QVR_JobSummaryPendingCount, &JobSummary::pending),
        ATTRIBUTE(QVR_JobSummaryWaitingCount, &JobSummary::waiting),
        ATTRIBUTE(QVR_JobSummaryHeldCount, &JobSummary::held),
        ATTRIBUTE(QVR_JobSummaryPreemptedCount, &JobSummary::preempted),
    });
    return table;
}

const AttributeTable& WlmStat::attributes() const
{
    // The member pointers carry the types, which differ: virtualMemorySnapshot is a long, while
    // the other snapshots are ints.
    static const AttributeTable table = AttributeTable::of<WlmStat>({
        ATTRIBUTE(QV_VarWlmStatCpuSnapshot, &WlmStat::cpuSnapshot),
        ATTRIBUTE(QV_VarWlmStatCpuTotal, &WlmStat::cpuTotal),
        ATTRIBUTE(QV_VarWlmStatRealMemorySnapshot, &WlmStat::realMemorySnapshot),
        ATTRIBUTE(QV_VarWlmStatRealMemoryHighWater, &WlmStat::realMemoryHighWater),
        ATTRIBUTE(QV_VarWlmStatVirtualMemorySnapshot, &WlmStat::virtualMemorySnapshot),
        ATTRIBUTE(QV_VarWlmStatVirtualMemoryHighWater, &WlmStat::virtualMemoryHighWater),
        ATTRIBUTE(QV_VarWlmStatLargePageSnapshot, &WlmStat::largePageSnapshot),
    });
    return table;
}
