// The texts of the long listing's values.
#pragma once

#include "job/Step.h"

namespace qvrq {

// "undefined", "unlimited", or the value: "01:30:00 (5400 seconds)", "1.000 mb (1048576 bytes)", "64".
string FormatTimeLimit(long seconds);
string FormatByteLimit(long bytes);
string FormatUnitLimit(long units);
// "01:30:00"
string formatDuration(long seconds);

// "name(amount) name(amount)"
string formatResources(const ResourceReqList& requirements);
// "island(least,most)"
string formatIslandTopology(const std::vector<int>& counts);
string FormatAdapterReqList(const std::vector<AdapterReq>& requests);
// A line for each, aligned under the first.
string FormatNetworkUsage(const std::vector<QvNetworkUsage>& usages);
// Each list of processors after a comma.
string FormatCpuList(const std::vector<CpuUsage>& usages);
// "node7:3:,0,1"
string FormatTaskInstance(const TaskInstance& instance);

} // namespace qvrq
