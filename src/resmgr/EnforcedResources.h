// Bringing a machine's consumable resources in line with what its startd reports.
#pragma once

#include "cluster/QvMachine.h"

namespace resmgr {

// ConsumableCpus(all) becomes the machine's processor count. A resource that the cluster enforces becomes what the
// machine really has, but never more than the administrator gave. The caller holds the machine's lock for writing.
void adjustResources(QvMachine& machine, const Settings& cluster);

} // namespace resmgr
