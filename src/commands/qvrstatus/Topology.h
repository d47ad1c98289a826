// Super nodes, segments and sectors.
#pragma once

#include "commands/cmdutil/QueryLevel.h"
#include "commands/qvrstatus/MachineStatus.h"

namespace qvrstatus {

// A group's name is its kind and number, as in "supernode_007".
bool isInTopologyGroup(const QvMachine& machine, const string& group);
// How many machines each group of the level has, and how many of them are idle.
void listTopology(const Machines& machines, QueryLevel level);

} // namespace qvrstatus
