// Reading crontab times, and finding their occurrences.
#include "resmgr/power/RecurringSchedule.h"

#include "util/Debug.h"
#include "util/Text.h"

#include <algorithm>
#include <set>

namespace resmgr {

namespace {

constexpr int DaysOfYear = 365;
constexpr int DaysBetweenLeapDays = 8 * 366; // at most
constexpr int Noon = 12;
constexpr time_t Hour = 3600;
constexpr time_t Day = 24 * Hour;

struct Field {
    const char* name;
    std::vector<int> QV_crontab_time::*values;
    int lowest;
    int highest;
};

constexpr Field Fields[] = {
    {"minutes", &QV_crontab_time::minutes, 0, 59}, {"hours", &QV_crontab_time::hours, 0, 23},
    {"dom", &QV_crontab_time::dom, 1, 31},         {"months", &QV_crontab_time::months, 1, 12},
    {"dow", &QV_crontab_time::dow, 0, 6},
};

// One of "*", "N" and "N-M", with an optional "/STEP".
bool addRange(const string& item, const Field& field, std::set<int>& values)
{
    const int slash = item.find('/');
    const string range = item.substr(0, slash);
    const int dash = range.find('-');
    const std::optional<int> step = slash < 0 ? 1 : parseInt(item.substr(slash + 1));
    const std::optional<int> first = range == "*" ? field.lowest : parseInt(range.substr(0, dash));
    const std::optional<int> last = range == "*" ? field.highest : parseInt(range.substr(dash + 1));
    if (!step || !first || !last || *step < 1 || *first < field.lowest || *last > field.highest || *first > *last)
        return false;
    for (long value = *first; value <= *last; value += *step)
        values.insert(static_cast<int>(value));
    return true;
}

bool parseField(const string& text, const Field& field, QV_crontab_time& crontab)
{
    if (text == "*")
        return true;
    std::set<int> values;
    for (const string& item : split(text, ","))
        if (!addRange(item, field, values))
            return false;
    (crontab.*field.values).assign(values.begin(), values.end());
    return !values.empty();
}

bool allows(const std::vector<int>& values, int value)
{
    return values.empty() || std::ranges::binary_search(values, value);
}

time_t timeOn(tm day, int hour, int minute)
{
    day.tm_hour = hour;
    day.tm_min = minute;
    day.tm_sec = 0;
    day.tm_isdst = -1;
    return mktime(&day);
}

} // namespace

std::optional<time_t> RecurringSchedule::nextOccurrence(time_t from) const
{
    return search(from, Forwards, DaysBetweenLeapDays);
}

std::optional<time_t> RecurringSchedule::lastOccurrence(time_t until) const
{
    return search(until, Backwards, DaysOfYear);
}

std::optional<time_t> RecurringSchedule::search(time_t origin, Direction direction, int days) const
{
    tm day{};
    localtime_r(&origin, &day);
    for (int passed = 0; passed <= days; ++passed) {
        if (occursOn(day))
            if (const std::optional<time_t> found = searchDay(day, origin, direction))
                return found;
        day.tm_mday += direction;
        day.tm_hour = Noon;
        timegm(&day); // only normalises the date
    }
    return std::nullopt;
}

std::optional<time_t> RecurringSchedule::searchDay(const tm& day, time_t origin, Direction direction) const
{
    const auto nth = [&](int index, int count) { return direction == Forwards ? index : count - 1 - index; };
    for (int hours = 0; hours < 24; ++hours) {
        const int hour = nth(hours, 24);
        if (!allows(_crontab.hours, hour) || (timeOn(day, hour, 0) - origin) * direction < -2 * Hour)
            continue;
        for (int minutes = 0; minutes < 60; ++minutes) {
            const int minute = nth(minutes, 60);
            if (!allows(_crontab.minutes, minute))
                continue;
            const time_t candidate = timeOn(day, hour, minute);
            if ((candidate - origin) * direction >= 0)
                return candidate;
        }
    }
    return std::nullopt;
}

bool RecurringSchedule::occursOn(const tm& day) const
{
    const bool byDate = allows(_crontab.dom, day.tm_mday);
    const bool byWeekday = allows(_crontab.dow, day.tm_wday);
    const bool bothGiven = !_crontab.dom.empty() && !_crontab.dow.empty();
    return allows(_crontab.months, day.tm_mon + 1) && (bothGiven ? byDate || byWeekday : byDate && byWeekday);
}

void RecurringSchedule::printCrontabTime() const
{
    dprintfx(Debug::Progress, "Dump crontab:\n");
    printValues("cron: ");
}

void RecurringSchedule::printValues(const char* prefix) const
{
    for (const Field& field : Fields)
        for (int index = 0; const int value : _crontab.*field.values)
            dprintfx(Debug::Progress, "%s%s[%d] = %d\n", prefix, field.name, index++, value);
}

std::optional<time_t> PowerWindow::check_curr_timerange(time_t in_time) const
{
    dprintfx(Debug::Progress, "%s:(%p, %ld, %ld)\n", __func__, static_cast<const void*>(this), seconds(), in_time);
    const time_t back_time = in_time - DaysOfYear * Day;
    dprintfx(Debug::Progress, "%s: back_time = %ld, %s\n", __func__, back_time, NLS_Time_r(back_time).c_str());
    std::optional<time_t> start = schedule.lastOccurrence(in_time);
    if (!start || *start < back_time) {
        dprintfx(Debug::Always, "%s: ERROR: can't get the last interrupt id!\n", __func__);
        dprintfx(Debug::Progress, "%s: rc = %d\n", __func__, -1);
        return std::nullopt;
    }
    dprintfx(Debug::Progress, "%s: id_st_time = %ld,%s\n", __func__, *start, NLS_Time_r(*start).c_str());
    if (*start + seconds() < in_time)
        start.reset();
    dprintfx(Debug::Progress, "%s: rc = %ld\n", __func__, start.value_or(0));
    return start;
}

std::optional<PowerWindow> parsePowerManagementPolicy(const string& text)
{
    const Strings words = split(text);
    if (words.size() != std::size(Fields) + 1)
        return std::nullopt;
    QV_crontab_time crontab;
    for (size_t index = 0; index < std::size(Fields); ++index)
        if (!parseField(words[index], Fields[index], crontab))
            return std::nullopt;
    const PowerWindow window{RecurringSchedule(std::move(crontab)), parseInt(words.back()).value_or(0)};
    window.schedule.printValues("ENERGY: ");
    if (window.duration < 1 || !window.schedule.nextOccurrence(0))
        return std::nullopt;
    return window;
}

} // namespace resmgr
