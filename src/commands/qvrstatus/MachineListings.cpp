// The tabular machine listings.
#include "commands/qvrstatus/MachineListings.h"

#include "commands/qvrstatus/Categories.h"
#include "commands/qvrstatus/Formats.h"
#include "commands/qvrstatus/Topology.h"

#include <algorithm>

namespace qvrstatus {

namespace {

using Row = const MACH_STATUS_SHORT&;
using Columns = std::vector<Column<MACH_STATUS_SHORT>>;

// Prints the machine listings that take a line or two for each machine. listMachines() makes one
// set of rows, filtered or sorted as the options ask, and hands it to the function for the chosen
// format. The rows point back to the machines, which must outlive them. Tables are built from
// columns of heading, width and cell function, while -r prints bare fields and the MCM listing
// prints its texts directly. Whatever changes a column's width has to happen before the header is
// printed.
constexpr int MarkedNameWidth = 30;
constexpr int WidestMarkedName = 128;
constexpr int McmMargin = 13;

// Fewer decimals for a higher load, so that it fits five places.
string shortLoadText(Row row)
{
    // 99.5 keeps two decimals and 250.5 one. The bounds lie just under 100 and 1000 because of
    // rounding: 99.996 with two decimals would be "100.00", six places, so it gets one and reads
    // "100.0".
    const int decimals = row.load_avg < 99.99 ? 2 : row.load_avg < 999.9 ? 1 : 0;
    return withDecimals(p_dmax(row.load_avg, 99999.0), decimals);
}

Columns standardColumns(const MachineRows& rows, const Options& options)
{
    const Column<MACH_STATUS_SHORT> name{{"Name", 25}, [](Row row) { return row.machine->name; }};
    const Column<MACH_STATUS_SHORT> startd{{"Startd", 6}, [](Row row) { return ShortenState(row.startd_state); }};
    // This set has no columns that grow with the counts, so it returns before the rows are
    // scanned.
    if (options.super_group)
        return {name,
                startd,
                {{"Supenode", 3}, [](Row row) { return string(row.machine->config.superNode); }, RIGHT_ADJUSTED}};

    // Four places hold a count up to 9999 and three up to 999. A single row above either bound
    // widens both columns to six, the most that countText() needs.
    const bool wide = std::ranges::any_of(
        rows, [](Row row) { return row.machine->schedd->total > 9999 || row.jobs_scheduled > 999; });
    return {
        name,
        {{"Schedd", 6}, [](Row row) { return ShortenState(row.schedd_state); }},
        {{"InQ", wide ? 6 : 4}, [](Row row) { return countText(row.machine->schedd->total); }, RIGHT_ADJUSTED},
        {{"Act", wide ? 6 : 3}, [](Row row) { return countText(row.jobs_scheduled); }, RIGHT_ADJUSTED},
        startd,
        {{"LdAvg", 5}, shortLoadText},
        {{"Idle", 4}, [](Row row) { return countText(row.kbd_idle); }, RIGHT_ADJUSTED},
        {{"Arch", 9}, [](Row row) { return row.machine->hardware.architecture; }},
        {{"OpSys", 9}, [](Row row) { return row.machine->hardware.opsys; }},
    };
}

void DisplayShortFormat(const MachineRows& rows, const Options& options)
{
    Table table(standardColumns(rows, options));
    if (options.widensColumns())
        table.widen(0, rows);
    printLine(table.header());
    table.printRows(rows);
}

void DisplayUser_F_Format(const MachineRows& rows, const Options& options)
{
    Columns columns;
    for (const Category* const category : options.format_list) {
        // A copy, so that widening for these rows leaves the category as it was.
        DISPLAY_RECORD display = category->column;
        // isLarge is optional and is tested before any_of() calls it.
        if (category->isLarge && std::ranges::any_of(rows, category->isLarge))
            display.width = category->largeWidth;
        if (category->key == NameKey && options.widensColumns())
            for (Row row : rows)
                resize_disp_rec(display, row.machine->name);
        columns.push_back({display, category->cell});
    }
    const Table table(std::move(columns));
    printLine(table.header());
    table.printRows(rows);
}

void DisplayUser_R_Format(const MachineRows& rows, const Options& options)
{
    for (Row row : rows) {
        Strings fields;
        for (const Category* const category : options.format_list)
            fields.push_back(visible(category->raw(row)));
        // No header and no padding: "!" alone separates the fields.
        printLine(join(fields, "!"));
    }
}

// "#" marks a startd that is down, and "-" a name that is cut.
string markedName(Row row, const Options& options)
{
    const string& name = row.machine->name;
    const string mark = row.startd_avail ? "" : "#";
    // Even a widened column has an end: name and mark together take at most 128 characters.
    if (options.widensColumns())
        return name.substr(0, WidestMarkedName - mark.length()) + mark;
    // The mark takes its place from the name. A name of 35 characters with the startd down has
    // room for 29: 28 characters, "-" and "#" make 30.
    const int room = MarkedNameWidth - mark.length();
    return (name.length() <= room ? name : name.substr(0, room - 1) + '-') + mark;
}

void reportNoneConfigured(const char* what)
{
    dprintfx(Debug::Error, "%1$s: No machine in the list of specified machine(s) is configured to use %2$s.\n", MyName,
             what);
}

void printResourceFootnotes(const ResourceMarks& marks, bool some_startd_is_down)
{
    // One blank line sets the footnotes apart, and none is printed when no footnote follows.
    if (marks.resources_from_startd || marks.resource_generated || some_startd_is_down)
        printLine();
    if (marks.resources_from_startd)
        printLine("Resources with \"+\" appended to their names have the Total value reported from Startd.");
    if (marks.resource_generated)
        printLine("Resources with \"<\" appended to their names were created automatically.");
    if (some_startd_is_down)
        printLine("Corval_startd daemons of machines with \"#\" appended to their names are down.");
}

void DisplayMachineResourceFormat(const MachineRows& rows, const Options& options)
{
    ResourceMarks marks;
    const auto resources = [&](Row row) {
        // -1 turns into the largest size_t, so substr() takes the whole text.
        return resourceText(*row.machine, marks).substr(0, options.widensColumns() ? -1 : LongestResourceText);
    };
    // Also true for an empty list of rows, which then gets the message and no table.
    if (std::ranges::all_of(rows, [&](Row row) { return resources(row).empty(); }))
        return reportNoneConfigured("consumable resources");

    Table table(Columns{{{"Machine", MarkedNameWidth}, [&](Row row) { return markedName(row, options); }},
                        {{"Consumable Resource(Total)", -49}, resources}});
    if (options.widensColumns())
        table.widen(0, rows);
    printLine(table.header());
    printLine(table.separator());
    table.printRows(rows);
    // Comes after the rows, because making their cells is what sets the marks.
    printResourceFootnotes(marks, !std::ranges::all_of(rows, &MACH_STATUS_SHORT::startd_avail));
}

void DisplayMCMFormat(const MachineRows& rows, const Options& options)
{
    // One machine with MCMs is enough for the listing; the others then show their name and an
    // empty text.
    if (std::ranges::all_of(rows, [](Row row) { return mcmText(*row.machine, McmMargin).empty(); }))
        return reportNoneConfigured("MCMs");
    printLine("Machine               MCM details ");
    printLine("--------------------- -------------------------------------------------");
    for (Row row : rows) {
        printLine(markedName(row, options));
        printLine(mcmText(*row.machine, McmMargin));
    }
}

// A topology group leaves every listing in the order of the answer, but filters only the standard one and -f.
MachineRows rowsOf(const Machines& machines, const Options& options)
{
    const bool filtered = options.super_group && options.listsColumns();
    MachineRows rows;
    rows.reserve(machines.size());
    for (const QvMachine* const machine : machines)
        if (!filtered || isInTopologyGroup(*machine, *options.super_group))
            rows.push_back(CreateMachStatusShort(*machine));
    // The sort may swap rows that compare equal. Testing first leaves rows that are already in
    // order just as the answer had them.
    if (!options.super_group && !std::ranges::is_sorted(rows, Name_Comp))
        std::ranges::sort(rows, Name_Comp);
    return rows;
}

} // namespace

void listMachines(const Machines& machines, const Options& options)
{
    const MachineRows rows = rowsOf(machines, options);
    switch (options.display_choice) {
    case STATUS_SHORT_FORMAT:
        return DisplayShortFormat(rows, options);
    case STATUS_USER_F_FORMAT:
        return DisplayUser_F_Format(rows, options);
    case STATUS_USER_R_FORMAT:
        return DisplayUser_R_Format(rows, options);
    case STATUS_MACH_RES_FORMAT:
        return DisplayMachineResourceFormat(rows, options);
    case STATUS_MACH_MCM_FORMAT:
        return DisplayMCMFormat(rows, options);
    default:
        return;
    }
}

} // namespace qvrstatus
