// A row, or a block of lines, for each machine group.
#include "commands/qvrstatus/GroupListings.h"

#include "commands/cmdutil/Columns.h"
#include "commands/qvrstatus/Formats.h"

namespace qvrstatus {

namespace {

// Prints machine groups as a table with one row each, or one group as a block of labelled lines.
// For the table, each group first becomes a row record, and the machines outside the groups are
// summed into one record named OTHERS; the columns then read only these records. The long listing
// takes settings and counts straight from the group and leaves out the states that no daemon is
// in.
struct MACHINE_GROUP_STATUS_SHORT {
    string machine_group_name;
    int schedd_avail = 0;
    int schedd_total = 0;
    int schedd_total_job_steps = 0;
    int jobs_scheduled = 0;
    int startd_avail = 0;
    int startd_total = 0;
    int startd_total_running_tasks = 0;
    int number_of_machines = 0;
};

using Row = const MACHINE_GROUP_STATUS_SHORT&;

// The counts are copied as the group holds them; nothing is recounted from its machines.
MACHINE_GROUP_STATUS_SHORT CreateMachineGroupStatusShort(const QvMachineGroup& group)
{
    const DaemonCounts& counts = group.counts;
    return {
        .machine_group_name = group.name,
        .schedd_avail = counts.scheddAvailable,
        .schedd_total = counts.scheddTotal,
        .schedd_total_job_steps = counts.steps.total,
        .jobs_scheduled = counts.steps.dispatched(),
        .startd_avail = counts.startdAvailable,
        .startd_total = counts.startdTotal,
        .startd_total_running_tasks = counts.runningTasks,
        .number_of_machines = counts.machines,
    };
}

// A daemon counts as available by its state alone, whether or not it is configured to run there.
MACHINE_GROUP_STATUS_SHORT CreateMachineGroupStatusShort(const Machines& others)
{
    // Names only the first field; the others start from their default of 0, which the sums below
    // rely on.
    MACHINE_GROUP_STATUS_SHORT row{"OTHERS"};
    for (const QvMachine* const machine : others) {
        // A true comparison adds 1, a false one 0.
        row.schedd_avail += machine->scheddState != scheddDown;
        row.schedd_total += machine->config.scheddRunsHere;
        // The schedd record is read whatever the schedd's state, so every machine passed in needs
        // one.
        row.schedd_total_job_steps += machine->schedd->total;
        row.jobs_scheduled += machine->schedd->dispatched();
        row.startd_avail += !equalIgnoringCase(machine->startd.state, QvMachine::Down);
        row.startd_total += machine->config.startdRunsHere;
        row.startd_total_running_tasks += machine->startd.running;
        ++row.number_of_machines;
    }
    return row;
}

string shareText(int available, int total)
{
    // Takes 13 places, the width of the column: 3 of 12 gives "     3/12    ". The caps keep each
    // side to six digits.
    return formatted("%6d/%-6d", p_imax(available, LargestCount), p_imax(total, LargestCount));
}

// "State(count) " for each state that some daemon is in.
string stateCounts(std::initializer_list<std::pair<const char*, int>> states)
{
    string text;
    // States follow the order of the list, so Down 0, Idle 1 and Running 2 give "Idle(1)
    // Running(2) ".
    for (const auto& [state, count] : states)
        if (count > 0)
            text.appendf("%s(%d) ", state, count);
    return text;
}

string startdStates(const DaemonCounts& counts)
{
    // Busy is built apart so that stripped() works on it alone; the blanks between the other
    // states stay.
    return stateCounts({{"Down", counts.startdDown},
                        {"Suspend", counts.startdSuspend},
                        {"Idle", counts.startdIdle},
                        {"Running", counts.startdRunning}}) +
           stripped(stateCounts({{"Busy", counts.startdBusy}}));
}

string scheddStates(const DaemonCounts& counts)
{
    return stateCounts({{"Down", counts.scheddsDown},
                        {"Drained", counts.scheddsDrained},
                        {"Draining", counts.scheddsDraining},
                        {"Running", counts.scheddsRunning}});
}

string configuredClasses(const MachineSettings& config)
{
    string text;
    // A class "small" with a count of 4 gives "small(4) ", and the count AllThereIs gives
    // "small(all) ".
    for (const auto& [name, count] : config.classes)
        text += name + '(' + (count == NamedCount::AllThereIs ? "all" : string(count)) + ") ";
    return text;
}

} // namespace

void DisplayMachineGroupShortFormat(const Groups& groups, const Machines& others, const Options& options)
{
    std::vector<MACHINE_GROUP_STATUS_SHORT> rows;
    for (const QvMachineGroup* const group : groups)
        rows.push_back(CreateMachineGroupStatusShort(*group));
    // Without this test a listing with no such machines would end in an OTHERS row of zeros.
    if (!others.empty())
        rows.push_back(CreateMachineGroupStatusShort(others));

    // Each column pairs a heading and a width with a function that makes its cell from a row.
    // Counts go through countText(), so none needs more than six places.
    Table<MACHINE_GROUP_STATUS_SHORT> table({
        {{"GROUP_NAME", 25}, [](Row row) { return row.machine_group_name; }},
        {{"   Schedd", 13}, [](Row row) { return shareText(row.schedd_avail, row.schedd_total); }},
        {{"InQ", 6}, [](Row row) { return countText(row.schedd_total_job_steps); }},
        {{"Act", 6}, [](Row row) { return countText(row.jobs_scheduled); }},
        {{"   Startd", 13}, [](Row row) { return shareText(row.startd_avail, row.startd_total); }},
        {{"Run", 6}, [](Row row) { return countText(row.startd_total_running_tasks); }},
        {{"NMachs", 6}, [](Row row) { return countText(row.number_of_machines); }},
    });
    // Widening has to come before header(), or the heading would keep the old width while the rows
    // take the new one.
    if (options.widensColumns())
        table.widen(0, rows);
    printLine(table.header() + ' ');
    table.printRows(rows);
}

void DisplayMachineGroupLongFormat(const QvMachineGroup& group)
{
    const MachineSettings& config = group.config;
    const DaemonCounts& counts = group.counts;
    LabelledLines lines;
    lines.add("Name                = ", group.name);
    lines.add("Machine List        = ", group.range);
    lines.add("Number of Machines  = ", counts.machines);
    lines.add("ConfiguredClasses   = ", configuredClasses(config));
    lines.add("Pool                = ", eachWithBlank(config.pools));
    lines.add("Feature             = ", eachWithBlank(config.features));
    lines.add("Max_Starters        = ", config.maxStarters);
    lines.add("Max_Dstg_Starters   = ", config.maxStagingStarters);
    lines.add("Prestarted_Starters = ", config.prestartedStarters);
    lines.add("Machine Mode        = ", config.mode);
    lines.add("Speed               = ", config.speed);
    // Passed as text, since add() would write a bool as 1 or 0.
    lines.add("ReservationPermitted= ", config.reservationPermitted ? "T" : "F");
    lines.add("Region              = ", config.region);
    lines.add("Island              = ", config.island);
    lines.add("Explicitly Defined  = ", eachWithBlank(group.explicitMachines));
    lines.add("StartdAvail         = ", counts.startdAvailable);
    lines.add("State               = ", startdStates(counts));
    lines.add("Running Tasks       = ", counts.runningTasks);
    lines.add("ScheddAvail         = ", counts.scheddAvailable);
    lines.add("ScheddState         = ", scheddStates(counts));
    addStepCounts(lines, counts.steps, "RemovePending       = ");
    lines.print();
}

} // namespace qvrstatus
