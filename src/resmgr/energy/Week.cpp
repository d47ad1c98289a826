// The calendar of the energy account.
#include "resmgr/energy/Week.h"

#include "resmgr/power/RecurringSchedule.h"
#include "util/Debug.h"
#include "util/Text.h"

#include <algorithm>

namespace resmgr {

// Both functions work on the local calendar: one subtracts the time elapsed since the week's first
// midnight, the other asks a recurring schedule for its latest occurrence.
time_t getStartTimeOfWeek(time_t time)
{
    dprintfx(Debug::Progress, "getStartTimeOfWeek(): %ld\n", time);
    tm local{};
    localtime_r(&time, &local);
    // Wednesday is 3 and goes back 2 days; Sunday, 0, would give -1 and is held at 0.
    const int days = std::max(local.tm_wday - 1, 0);
    const time_t start = time - (((days * 24L + local.tm_hour) * 60 + local.tm_min) * 60 + local.tm_sec);
    dprintfx(Debug::Progress, "getStartTimeOfWeek(): %ld, %s\n", start, NLS_Time_r(start).c_str());
    return start;
}

bool weekEndedBetween(time_t previous, time_t now)
{
    constexpr int Saturday = 6;
    const RecurringSchedule weekEnd({.minutes = {59}, .hours = {23}, .dom = {}, .months = {}, .dow = {Saturday}});
    return weekEnd.lastOccurrence(now) > previous;
}

} // namespace resmgr
