// The daemons' side of checkpoints and migrations, which a master runs for them.
#pragma once

#include "standins/common/StandIn.h"

namespace standin {

// Writes the updates down, and obeys these orders, where the user "-" means no credential:
//   checkpoint HOST USER CkptStepId=... ...       sends that host's master a checkpoint order with these attributes
//   migrate HOST USER MigrateStepId=... ...       the same for a migration order
//   verify-migration HOST STEP                    prints 1 when that master runs a migration of the step, else 0
void serveCheckpoints(StandIn& daemon);

} // namespace standin
