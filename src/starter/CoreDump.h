// Leaving a core file behind when the starter crashes.
#pragma once

#include "util/String.h"

namespace starter {

// The core goes to that directory, or to /tmp when it cannot be entered.
void setCoreDumpHandlers(const string& directory);

} // namespace starter
