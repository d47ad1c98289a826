// The roll call that ends a listing of all machines.
#pragma once

#include "commands/qvrstatus/ClusterListings.h"

namespace qvrstatus {

// `present` is the resource manager's answer; the administration file says who should be in it.
void DisplaySummary(const Machines& present, const Administration& administration, const ResourceManagers& managers);

} // namespace qvrstatus
