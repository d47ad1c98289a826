// Times as a calendar gives them, in a zone with summer time.
#pragma once

#include <cstdlib>
#include <ctime>

// "2026-03-02 22:00" or "2026-03-02 22:00:30". That day is a Monday.
inline time_t at(const char* text)
{
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", true);
    tzset();
    tm parts{};
    strptime(strptime(text, "%F %R", &parts), ":%S", &parts);
    parts.tm_isdst = -1;
    return mktime(&parts);
}
