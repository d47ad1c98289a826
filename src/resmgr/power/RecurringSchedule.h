// Recurring times, written as in a crontab.
#pragma once

#include "util/String.h"

#include <ctime>
#include <optional>
#include <vector>

namespace resmgr {

// Each list is sorted; an empty one stands for every value.
struct QV_crontab_time {
    std::vector<int> minutes, hours, dom, months, dow;

    auto operator<=>(const QV_crontab_time&) const = default;
};

// In local time. When both kinds of days are given, either makes a day count.
class RecurringSchedule {
public:
    explicit RecurringSchedule(QV_crontab_time crontab) : _crontab(std::move(crontab)) {}

    // The first at or after that time; nothing for a date that does not exist.
    std::optional<time_t> nextOccurrence(time_t from) const;
    // The last at or before that time, within a year.
    std::optional<time_t> lastOccurrence(time_t until) const;

    // Log a line for each value; the second puts the prefix before each.
    void printCrontabTime() const;
    void printValues(const char* prefix) const;
    bool operator==(const RecurringSchedule&) const = default;

private:
    enum Direction { Backwards = -1, Forwards = 1 };

    std::optional<time_t> search(time_t origin, Direction direction, int days) const;
    std::optional<time_t> searchDay(const tm& day, time_t origin, Direction direction) const;
    bool occursOn(const tm& day) const;

    QV_crontab_time _crontab;
};

struct PowerWindow {
    RecurringSchedule schedule;
    int duration; // minutes

    long seconds() const { return duration * 60L; }
    // The start of the occurrence that contains this time. Logs its reckoning: the start of power management asks.
    std::optional<time_t> check_curr_timerange(time_t in_time) const;
    bool operator==(const PowerWindow&) const = default;
};

// "minutes hours days-of-month months days-of-week duration". Each of the five is "*" or a list such as "1,10-30/5".
std::optional<PowerWindow> parsePowerManagementPolicy(const string& text);

} // namespace resmgr
