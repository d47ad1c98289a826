// The requests that the resource manager serves about machines, daemons and schedulers, by who sends them.
#pragma once

#include "fwork/CommandTable.h"

namespace resmgr {

void addStartdRequests(CommandTable& commands);
void addScheddRequests(CommandTable& commands);
void addRegionManagerRequests(CommandTable& commands);
// Those of the masters and the central manager.
void addManagerRequests(CommandTable& commands);
void addSchedulerRequests(CommandTable& commands);

} // namespace resmgr
