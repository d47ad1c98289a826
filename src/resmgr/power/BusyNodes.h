// The nodes that must stay awake for a job.
#pragma once

#include "util/String.h"

#include <unordered_set>

namespace resmgr {

// One walk over the daemon's steps. The caller holds no machine's lock.
std::unordered_set<string> nodesWithRunningJobs();

} // namespace resmgr
