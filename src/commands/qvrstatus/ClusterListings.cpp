// The cluster's counts, its unavailable machines, its managers and its energy.
#include "commands/qvrstatus/ClusterListings.h"

#include "commands/cmdutil/Columns.h"
#include "commands/qvrstatus/Formats.h"

#include <algorithm>
#include <cmath>

namespace qvrstatus {

namespace {

using Unavailable = const QvCluster::UnavailableMachine&;

// Formats what is known of the whole cluster: totals, machines that are not available, resource
// and region managers, and energy figures. The short format joins totals() and troubles() around
// the managers' text, and the long format lists machines and regions one by one. Both rest on the
// same tests of who serves a region, so that counts and sentences agree. The helpers return text,
// and the Display functions print it in a single call.
constexpr double HighestGigahertz = 9;

int clamped(long count)
{
    // Limits a count to what fits both an int and a ten-character column: -3 becomes 0, and
    // anything above nine digits becomes 999999999.
    return static_cast<int>(std::clamp(count, 0L, 999'999'999L));
}

string firstManagerOf(const QvRegion& region)
{
    const Strings managers = region.get_region_mgr_list();
    // The first name in the list is taken as the region's own manager; an empty list gives an
    // empty string.
    return managers.empty() ? string() : managers.front();
}

bool isServedByFirstManager(const QvRegion& region)
{
    // Names are compared by Machine::nameCompare() and not as plain strings. A region without an
    // active manager is not served by its first one.
    return region.hasActiveRegMgr() && Machine::nameCompare(region.get_activeRegMgr(), firstManagerOf(region)) == 0;
}

bool isServedByAlternate(const QvRegion& region)
{
    // A region with an active manager but an empty list has no first manager to stand in for, so
    // it does not count as served by an alternate.
    return region.hasActiveRegMgr() && !firstManagerOf(region).empty() && !isServedByFirstManager(region);
}

int countRegions(const Regions& regions, bool (*test)(const QvRegion&))
{
    // The entries are pointers and are dereferenced unchecked, so none may be null.
    return clamped(std::ranges::count_if(regions, [&](const QvRegion* region) { return test(*region); }));
}

int countStartds(const QvCluster& cluster, const char* state)
{
    return clamped(std::ranges::count_if(cluster.unavailable, [&](Unavailable machine) {
        // A machine that is not meant to run a startd is left out, whatever state is recorded for
        // it. The state is a text here, unlike the schedd's, and its case does not matter.
        return machine.startdRunsHere && equalIgnoringCase(machine.startdState, state);
    }));
}

int countSchedds(const QvCluster& cluster, ScheddState state)
{
    return clamped(std::ranges::count_if(cluster.unavailable, [&](Unavailable machine) {
        return machine.scheddRunsHere && machine.scheddState == state;
    }));
}

string totals(const QvCluster& cluster, const Regions& regions)
{
    const DaemonCounts& counts = cluster.counts;
    const auto isServed = [](const QvRegion& region) { return region.hasActiveRegMgr(); };
    string text;
    // Active machines are the listed ones less the absent ones: 10 listed and 3 absent give 7/10.
    text.appendf("Active   %10d/%d\n", clamped(cluster.listedMachines - std::ssize(cluster.absent)),
                 clamped(cluster.listedMachines));
    text.appendf("Schedd   %10d/%-10d%10d job steps\n", clamped(counts.scheddAvailable), clamped(counts.scheddTotal),
                 clamped(counts.steps.total));
    text.appendf("Startd   %10d/%-10d%10d running tasks\n", clamped(counts.startdAvailable),
                 clamped(counts.startdTotal), clamped(counts.runningTasks));
    text.appendf("RegionMgr%10d/%zu\n", countRegions(regions, isServed), regions.size());
    // The standby line appears only if there is such a machine.
    if (counts.startdStandby > 0)
        text.appendf("\nTotal Computing nodes in Standby (S3) state    %d machines\n\n", clamped(counts.startdStandby));
    return text;
}

// A line of states, and a line with the count below each.
string stateTable(const char* label, std::initializer_list<std::pair<const char*, int>> states)
{
    Strings titles, counts;
    // Title and count are padded to the same ten characters, so that "Down" stands right above its
    // number.
    for (const auto& [title, count] : states) {
        titles.push_back(formatted("%10s", title));
        counts.push_back(formatted("%10d", count));
    }
    // The second line starts with ten spaces in place of the label, so a label has to be exactly
    // ten characters long, as "RegionMgr:" is.
    return label + join(titles) + "\n          " + join(counts) + '\n';
}

// A region that an alternate serves counts as down too: its own manager is.
string troubles(const QvCluster& cluster, const Regions& regions)
{
    // With four regions, two served by their first manager, one by an alternate and one by none,
    // RegionMgr shows 4 - 2 = 2 down and 1 alternate.
    return formatted("Absent:   %10d\n", clamped(std::ssize(cluster.absent))) +
           stateTable("Startd:   ",
                      {{"Down", countStartds(cluster, "Down")}, {"Suspend", countStartds(cluster, "Suspend")}}) +
           stateTable("Schedd:   ", {{"Down", countSchedds(cluster, scheddDown)},
                                     {"Drained", countSchedds(cluster, scheddDrained)},
                                     {"Draining", countSchedds(cluster, scheddDraining)}}) +
           stateTable("RegionMgr:",
                      {{"Down", clamped(std::ssize(regions) - countRegions(regions, isServedByFirstManager))},
                       {"Alternate", countRegions(regions, isServedByAlternate)}});
}

string scheddCell(Unavailable machine)
{
    // Tested before the state, which is of no interest on a machine that runs no schedd.
    if (!machine.scheddRunsHere)
        return "NC";
    const bool flushes = machine.scheddState == scheddFlushed || machine.scheddState == scheddFlushing;
    return flushes ? "Unknown" : scheddStateText(machine.scheddState);
}

string startdCell(Unavailable machine)
{
    return machine.startdRunsHere ? startdStateText(machine.startdState, machine.startdRunning) : "NC";
}

string unavailableTable(const QvCluster& cluster, const Options& options)
{
    // No machines means no text at all, not even the header.
    if (cluster.unavailable.empty())
        return {};
    Table<QvCluster::UnavailableMachine> table({
        {{"Name", 25}, [](Unavailable machine) { return machine.name; }},
        {{"schedd", 8}, scheddCell},
        {{"startd", 8}, startdCell},
    });
    // Has to come before the header is made, as header and rows use the same width. Only the name,
    // column 0, is widened.
    if (options.widensColumns())
        table.widen(0, cluster.unavailable);
    string text = stripped(table.header()) + '\n';
    for (Unavailable machine : cluster.unavailable)
        text += table.row(machine) + " \n";
    return text + '\n';
}

string absentList(const QvCluster& cluster)
{
    if (cluster.absent.empty())
        return {};
    // The first name is indented by the end of the format, the others by the separator.
    return formatted("%zu machines are absent:\n    ", cluster.absent.size()) + join(cluster.absent, "\n    ") + "\n\n";
}

string regionManagerText(const QvRegion& region)
{
    const string active = region.get_activeRegMgr();
    // With managers r1 and r2 and r2 active, this says that r1 is unusable, and a second sentence
    // below names r2. If r1 is active, the first sentence is the whole text.
    string text = "The Region Manager for " + region.get_name() + " is defined on " +
                  (isServedByFirstManager(region) ? active : firstManagerOf(region) + " but is unusable") + ".\n";
    if (!region.hasActiveRegMgr())
        text += "There is no Region Manager serving " + region.get_name() + ".\n";
    else if (isServedByAlternate(region))
        text += "Alternate Region Manager is serving from " + active + ".\n";
    return text;
}

string kilowattHours(double joules)
{
    // The result ends its line already, so callers add no newline.
    return formatted("%.2f kWh\n", joules / JoulesPerKilowattHour);
}

} // namespace

string ResourceManagers::text() const
{
    const string defined = "The Resource Manager is defined on " + configured;
    // Ends without a full stop or newline, because the short and the long format continue it
    // differently.
    return alternateServes() ? defined + ", but is unusable\nAlternate Resource Manager is serving from " + active
                             : defined;
}

void DisplayClusterShortFormat(const QvCluster& cluster, const Regions& regions, const ResourceManagers& managers)
{
    printLine(totals(cluster, regions) + managers.text() + "\n\n\n" + troubles(cluster, regions));
}

void DisplayClusterLongFormat(const QvCluster& cluster, const Regions& regions, const ResourceManagers& managers,
                              const Options& options)
{
    // An alternate's text is one line longer, so it gets one newline less and the block keeps its
    // height.
    string text = unavailableTable(cluster, options) + absentList(cluster) + managers.text() +
                  (managers.alternateServes() ? ".\n" : ".\n\n") + "\n\n";
    for (const QvRegion* const region : regions)
        text += regionManagerText(*region);
    printLine(text);
}

void DisplayRegionFormat(const QvRegion& region)
{
    printLine(region.get_name() + ": " + region.get_activeRegMgr());
}

void DisplayEnergyCappingStatusShort(const QvEngCappingStats& statistics)
{
    // The threshold is printed as it comes, with no conversion, while the figures below are
    // divided from joules by kilowattHours().
    string text = formatted("AC Energy Capping Threshold     :    %.2f kWh\n", statistics.energy_val);
    text += "Weekly AC Energy                :    " + kilowattHours(statistics.ac);
    text += "Total AC Energy Use             :    " + kilowattHours(statistics.ac_accu);
    text += "Non-Compute Nodes AC Energy     :    " + kilowattHours(statistics.non_comp_ac);
    text += "Non-Compute Nodes AC Energy Accu:    " + kilowattHours(statistics.non_comp_accu);
    text += "Cluster Start Time              :    " + NLS_Time_r(statistics.start_time) + '\n';
    text += "Cluster Reset Time              :    " + NLS_Time_r(statistics.reset_time) + '\n';
    printLine(text + '\n');
}

void DisplayEnergyCoeffsStatusShort(const QvCoEfficients& coefficients)
{
    string text;
    for (const auto& [frequency, factors] : coefficients.values) {
        text.appendf("Frequency: %.2f GHz\n", p_dmax(std::floor(frequency) / KilohertzPerGigahertz, HighestGigahertz));
        // Six factors are read by position, so each frequency has to bring at least that many, in
        // the order A to F.
        text.appendf("Coefficients: A = %.2f  B = %.2f  C = %.2f  D = %.2f  E = %.2f  F = %.2f\n\n", factors[0],
                     factors[1], factors[2], factors[3], factors[4], factors[5]);
    }
    printLine(text + '\n');
}

} // namespace qvrstatus
