// The listings of the machine group level.
#pragma once

#include "cluster/QvMachineGroup.h"
#include "commands/qvrstatus/MachineStatus.h"
#include "commands/qvrstatus/Options.h"

namespace qvrstatus {

using Groups = std::vector<const QvMachineGroup*>;

// The machines that are in no group, if there are any, make one more row.
void DisplayMachineGroupShortFormat(const Groups& groups, const Machines& others, const Options& options);
void DisplayMachineGroupLongFormat(const QvMachineGroup& group);

} // namespace qvrstatus
