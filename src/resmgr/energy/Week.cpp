// The calendar of the energy account.
#include "resmgr/energy/Week.h"

#include "resmgr/power/RecurringSchedule.h"

#include <algorithm>

namespace resmgr {

time_t getStartTimeOfWeek(time_t time)
{
    tm local{};
    localtime_r(&time, &local);
    const int days = std::max(local.tm_wday - 1, 0);
    return time - (((days * 24L + local.tm_hour) * 60 + local.tm_min) * 60 + local.tm_sec);
}

bool weekEndedBetween(time_t previous, time_t now)
{
    constexpr int Saturday = 6;
    const RecurringSchedule weekEnd({.minutes = {59}, .hours = {23}, .dom = {}, .months = {}, .dow = {Saturday}});
    return weekEnd.lastOccurrence(now) > previous;
}

} // namespace resmgr
