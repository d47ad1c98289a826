// The week of the energy account, in local time.
#pragma once

#include <ctime>

namespace resmgr {

// Records from before this are not restored: the last Monday's midnight, but on a Sunday its own.
time_t getStartTimeOfWeek(time_t time);
// Whether Saturday 23:59 began after `previous` and not after `now`.
bool weekEndedBetween(time_t previous, time_t now);

} // namespace resmgr
