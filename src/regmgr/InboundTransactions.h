// The requests that the region manager serves.
#pragma once

#include "fwork/CommandTable.h"

namespace regmgr {

void addInboundTransactions(CommandTable& commands);

} // namespace regmgr
