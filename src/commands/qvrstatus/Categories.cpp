// Each category's key, help, column and value.
#include "commands/qvrstatus/Categories.h"

#include "commands/qvrstatus/Formats.h"
#include "commands/qvrstatus/MachineStatus.h"

#include <algorithm>
#include <climits>

namespace qvrstatus {

namespace {

using Row = const MACH_STATUS_SHORT&;

// Defines the columns that the machine listing can show, as one constant table of keys, help
// texts, headings and functions that turn a machine's row into text. A raw value is exact, while a
// cell may be shortened or limited to fit: 12000 CPUs are 9999 in the cell and 12000 in the raw
// value. Columns with a test for large values also carry a second width for that case. The rest of
// the program reaches the table through categories() and findCategory().
constexpr int LargestShortNumber = 9999;
// The longest value, -9223372036854775808, has 19 digits and a sign.
constexpr int WidthOf64Bits = 20;

bool hasLargeLoad(Row row)
{
    return row.load_avg > 999.99;
}

string loadText(Row row)
{
    // A load of 12.5 gives "12.50"; 1234.5 is over the limit and gives "1.23e+03", whose eight
    // characters need more than the usual width of 7.
    return hasLargeLoad(row) ? formatted("%.2e", row.load_avg) : withDecimals(row.load_avg, 2);
}

// The cell shows every negative size as -1.
template <long (*SizeOf)(Row)>
constexpr Category sizeCategory(const char* key, const char* help, const char* title)
{
    // SizeOf is a template parameter because the members are plain function pointers, to which a
    // lambda converts only if it captures nothing. A size of -5 is "-5" raw and "-1" in the cell.
    // A size of 3000000000 exceeds INT_MAX and widens the column from 12 to 20.
    return {key,
            help,
            {title, 12},
            [](Row row) { return string(SizeOf(row)); },
            [](Row row) { return string(std::max(SizeOf(row), -1L)); },
            [](Row row) { return SizeOf(row) > INT_MAX; },
            WidthOf64Bits};
}

// This and the next two have to return long: the template parameter asks for that type, and
// std::max() needs both its arguments to be alike.
long swapSpace(Row row)
{
    return row.machine->startd.swapSpace;
}

long disk(Row row)
{
    return row.machine->startd.disk;
}

long realMemory(Row row)
{
    return row.machine->hardware.realMemory;
}

// clang-format off
constexpr Category Categories[] = {
    {NameKey.data(), "Machine Name", {"Name", 25},
     [](Row row) { return row.machine->name; }},
    {"sca", "Schedd Availability", {"ScA", 4},
     [](Row row) { return string(row.schedd_avail ? "1" : "0"); }},
    {"sta", "Startd Availability", {"StA", 4},
     [](Row row) { return string(row.startd_avail ? "1" : "0"); }},
    {"scs", "State of the schedd daemon", {"Schedd", 8},
     [](Row row) { return string(row.schedd_state); },
     [](Row row) { return string(ShortenState(row.schedd_state)); }},
    {"sts", "State of the startd daemon", {"Startd", 8},
     [](Row row) { return row.startd_state; },
     [](Row row) { return string(ShortenState(row.startd_state)); }},
    {"inq", "Number of jobs in the queue that are\nscheduled from this machine", {"InQ", 7},
     [](Row row) { return string(row.machine->schedd->total); },
     [](Row row) { return countText(row.machine->schedd->total); }},
    {"act", "Number of jobs that the schedd has dispatched", {"Act", 7},
     [](Row row) { return string(row.jobs_scheduled); },
     [](Row row) { return countText(row.jobs_scheduled); }},
    {"l", "Berkeley one-minute load average", {"LdAvg", 7}, loadText, loadText, hasLargeLoad, 11},
    {"i", "Number of seconds since keyboard or mouse\nactivity was detected", {"Idle", 5},
     [](Row row) { return string(row.kbd_idle); },
     [](Row row) { return countText(row.kbd_idle); }},
    {"o", "OpSys. Operating System", {"OpSys", 8},
     [](Row row) { return row.machine->hardware.opsys; }},
    {"a", "Arch. Hardware Architecture", {"Arch", 8},
     [](Row row) { return row.machine->hardware.architecture; }},
    sizeCategory<swapSpace>("v", "Free virtual memory. Available swap space", "FreeVMemory"),
    sizeCategory<disk>("d", "Available disk space in Corvalle execute directory", "FreeDisk"),
    sizeCategory<realMemory>("m", "Physical memory", "Memory"),
    {"cpu", "Number of CPUs on this machine", {"Cpus", 5},
     [](Row row) { return string(row.machine->hardware.cpus); },
     [](Row row) { return string(std::clamp(row.machine->hardware.cpus, -1, LargestShortNumber)); }},
    {"cm", "CustomMetric", {"CustMetric", 12},
     [](Row row) { return string(row.machine->startd.customMetric); }},
};
// clang-format on

} // namespace

std::span<const Category> categories()
{
    // The table has static storage, so the span stays valid, and its order is that of the entries
    // above.
    return Categories;
}

const Category* findCategory(std::string_view key)
{
    // The whole key has to match, in the same case: "cpu" is found, "cp" and "CPU" are not.
    const auto found = std::ranges::find_if(Categories, [&](const Category& one) { return one.key == key; });
    // The search runs over a plain array, so its iterator is already the pointer to return.
    return found == std::end(Categories) ? nullptr : found;
}

} // namespace qvrstatus
