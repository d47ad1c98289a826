// The queries' places in the command table.
#pragma once

#include "fwork/CommandTable.h"

namespace resmgr {

void addQueryCommands(CommandTable& commands);

} // namespace resmgr
