// What qvrstatus asks at each level, and which listing shows the answer.
#pragma once

#include "api/Query.h"
#include "commands/qvrstatus/Options.h"

namespace qvrstatus {

// Every answer is read whole before anything is printed. Throws QvError when a query fails.
void report(qvr_handle& handle, const Options& options);

} // namespace qvrstatus
