// The listings of the machine level.
#pragma once

#include "cluster/QvRegion.h"
#include "commands/qvrstatus/MachineStatus.h"
#include "commands/qvrstatus/Options.h"

namespace qvrstatus {

using Regions = std::vector<const QvRegion*>;

// A line or two for each machine: the standard listing, -f, -r, -R and -M.
void listMachines(const Machines& machines, const Options& options);
// -l. The machine that manages a region also shows that region's heartbeat settings.
void DisplayLongFormat(const Machines& machines, const Regions& regions, const Options& options);
// -a.
void DisplayAdapterLongFormat(const Machines& machines, const Options& options);

} // namespace qvrstatus
