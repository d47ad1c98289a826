// Figures about steps that queries return.
#pragma once

#include "sdo/Context.h"

enum : QV_Specification {
    QVR_JobSummaryName = 4000,
    QVR_JobSummaryRunningCount = 4001,
    QVR_JobSummaryPendingCount = 4002,
    QVR_JobSummaryWaitingCount = 4003,
    QVR_JobSummaryHeldCount = 4004,
    QVR_JobSummaryPreemptedCount = 4005,

    QV_VarWlmStatCpuSnapshot = 43001,
    QV_VarWlmStatCpuTotal,
    QV_VarWlmStatRealMemorySnapshot,
    QV_VarWlmStatRealMemoryHighWater,
    QV_VarWlmStatVirtualMemorySnapshot,
    QV_VarWlmStatVirtualMemoryHighWater,
    QV_VarWlmStatLargePageSnapshot,
};

// How many steps of a user, class or group, or of all, are in which state.
class JobSummary : public Context {
public:
    explicit JobSummary(string summaryName = {}) : name(std::move(summaryName)) {}

    QV_Type sub_type() const override { return QV_JobSummaryType; }
    const AttributeTable& attributes() const override;

    string name;
    int running = 0;
    int pending = 0;
    int waiting = 0;
    int held = 0;
    int preempted = 0;
};

// What the workload manager of one machine says that a running step uses.
class WlmStat : public Context {
public:
    QV_Type sub_type() const override { return QV_WlmStatType; }
    const AttributeTable& attributes() const override;

    int cpuSnapshot = 0;
    long cpuTotal = 0;
    int realMemorySnapshot = 0;
    long realMemoryHighWater = 0;
    long virtualMemorySnapshot = 0;
    long virtualMemoryHighWater = 0;
    int largePageSnapshot = 0;
};
