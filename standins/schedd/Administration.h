// What the administration commands ask of the scheduler daemon: purge, and its history files.
#pragma once

#include "standins/common/StandIn.h"

namespace standin {

// After the order "break-history", a history transfer fails when its first block has been sent.
void serveAdministration(StandIn& schedd);

} // namespace standin
