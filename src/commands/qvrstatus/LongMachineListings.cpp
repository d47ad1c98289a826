// The long listing of machines, and the listing of their adapters.
#include "commands/qvrstatus/Formats.h"
#include "commands/qvrstatus/MachineListings.h"

#include <algorithm>
#include <climits>
#include <map>
#include <ranges>

namespace qvrstatus {

namespace {

// Prints one block of labelled lines for each machine, or its adapters alone. DisplayLongFormat()
// first maps the host name of each active region manager to its region. The add functions then
// append their sections in a fixed order to one LabelledLines object, which is printed and emptied
// before the next machine. Values come partly from the machine and partly from the
// MACH_STATUS_SHORT made of it. The adapter texts of both listings lose their duplicates and are
// then cut to a common length. LabelWidth is the width of the labels, so that continuation lines
// start under the value.
constexpr int LabelWidth = 22;
constexpr int LongestAdapterText = 8190;
// The value of energy.aware at which the energy use is listed as well as the frequencies.
constexpr int MetersEnergy = 2;

// Joins the texts as long as they fit.
string VectorStringToChar3(const Strings& texts, const string& separator, const Options& options)
{
    // The first text is cut at the limit, while a later one is added whole or not at all.
    string joined = texts.empty() ? string() : texts.front().substr(0, LongestAdapterText);
    for (size_t index = 1; index < texts.size(); ++index) {
        // With 8000 characters joined, a separator of 23 and a next text of 200, the sum of 8223
        // is over 8190 and the joining stops.
        if (joined.length() + separator.length() + texts[index].length() > LongestAdapterText) {
            // Without the D option the list ends early with no message.
            if (options.has('D'))
                dprintfx(Debug::Error,
                         "Warning: buffer size of 8192 bytes exceeded. The following string will be truncated.\n%s\n",
                         joined.c_str());
            // Ends the list here even if a later, shorter text would fit, so the result is an
            // unbroken run from the start.
            break;
        }
        joined.append(separator) += texts[index];
    }
    return joined;
}

string adapterLines(const QvMachine& machine, const Options& options)
{
    Strings lines;
    for (const QvAdapter& adapter : machine.adapters)
        lines.push_back(adapter.format());
    // The separator is a line end and 22 blanks, which puts each further adapter under the first.
    return VectorStringToChar3(distinct(lines), string("\n").append(LabelWidth, ' '), options);
}

string adapterBlocks(const QvMachine& machine, const Options& options)
{
    Strings blocks;
    for (const QvAdapter& adapter : machine.adapters) {
        if (adapter.name.empty())
            continue;
        string& block = blocks.emplace_back(adapter.format() + '\n');
        if (adapter.isKindOf(QV_AggregateAdapterType))
            for (const QvAdapter& member : adapter.members)
                block += member.format() + '\n';
    }
    // Whole blocks are compared, so two aggregates with the same own line but different members
    // both stay. Each block ends its own lines, hence the empty separator.
    return VectorStringToChar3(distinct(blocks), "", options);
}

// A negative limit means none. It becomes the largest int, so that std::min() picks the other
// limit: of -1 and 4 remains 4.
long unlimitedIfNegative(long limit)
{
    return limit < 0 ? INT_MAX : limit;
}

string configuredClasses(const MachineSettings& config)
{
    // No class shows more starters than the machine allows. With a maximum of 4, a class count of
    // 10 or -1 gives "(4)" and one of 2 gives "(2)". Where no startd is configured to run, the
    // limit is 0 and every class drops out below.
    const long limit = config.startdRunsHere ? unlimitedIfNegative(config.maxStarters) : 0;
    string text;
    for (const auto& [name, count] : config.classes)
        if (const long starters = std::min(unlimitedIfNegative(count), limit); starters != 0)
            text += name + '(' + starters + ") ";
    return text;
}

const char* smtStateText(SmtStateType state)
{
    return state == SMT_ENABLED || state == SMT_SMT2 ? "Enabled" : state == SMT_DISABLED ? "Disabled" : "Not Supported";
}

const char* powerStateText(PowerStates state)
{
    switch (state) {
    case PowerWorking:
        return "Working";
    case PowerAutoS3:
    case PowerManualS3:
        return "Standby";
    case PowerOff:
        return "Poweroff";
    case PowerError:
        return "Error";
    case PowerUnknown:
        return "Unknown";
    default:
        return "Pending";
    }
}

string gigahertz(int kilohertz)
{
    // The divisor is a double, so the fraction survives: 2400000 gives "2.40 GHz".
    return withDecimals(kilohertz / KilohertzPerGigahertz, 2) + " GHz";
}

void addMachine(LabelledLines& lines, const MACH_STATUS_SHORT& status, const Options& options)
{
    const QvMachine& machine = *status.machine;
    const MachineSettings& config = machine.config;
    lines.add("Name                = ", machine.name);
    lines.add("Machine             = ", machine.name);
    lines.add("Machine Group       = ", config.group);
    lines.add("Arch                = ", machine.hardware.architecture);
    lines.add("OpSys               = ", machine.hardware.opsys);
    lines.add("Island              = ", config.island);
    lines.add("VirtualMemory       = ", std::max(machine.startd.swapSpace, 0L), " kb");
    lines.add("Disk                = ", machine.startd.disk, " kb");
    lines.add("KeyboardIdle        = ", status.kbd_idle);
    lines.add("Tmp                 = ", machine.startd.tmp, " kb");
    lines.add("LoadAvg             = ", status.load_avg);
    lines.add("ConfiguredClasses   = ", configuredClasses(config));
    lines.add("Pool                = ", eachWithBlank(config.pools));
    lines.add("FabricConnectivity  = ", MachineConnectivityInfo(machine));
    lines.add("Adapter             = ", adapterLines(machine, options));
    lines.add("Feature             = ", eachWithBlank(config.features));
    lines.add("Max_Starters        = ", config.maxStarters);
    // A negative setting shows as 2147483647 here, while Max_Starters above shows as configured.
    lines.add("Max_Dstg_Starters   = ", unlimitedIfNegative(config.maxStagingStarters));
    lines.add("Prestarted_Starters = ", config.prestartedStarters);
}

void addMemory(LabelledLines& lines, const QvMachine& machine)
{
    const MachineHardware& hardware = machine.hardware;
    const QvMachine::Startd& startd = machine.startd;
    const auto largePages = [&](long count) {
        // The conversion to double comes before the multiplication, so a large size times a large
        // count cannot overflow a long. A negative size or count is taken as 0.
        return AbbreviatedByteFormat(static_cast<double>(std::max(hardware.largePageSize, 0L)) * std::max(count, 0L));
    };
    lines.add("Total Memory        = ", std::max(hardware.totalRealMemory, 0L), " mb");
    lines.add("Memory              = ", std::max(hardware.realMemory, 0L), " mb");
    lines.add("FreeRealMemory      = ", startd.freeRealMemory, " mb");
    lines.add("LargePageSize       = ", hardware.largePageSize > 0 ? largePages(1) : "undefined");
    lines.add("LargePageMemory     = ", largePages(hardware.largePageCount));
    lines.add("FreeLargePageMemory = ", largePages(startd.largePageFree));
    lines.add("PagesFreed          = ", startd.pagesFreed);
    lines.add("PagesScanned        = ", startd.pagesScanned);
    lines.add("PagesPagedIn        = ", startd.pagesIn);
    lines.add("PagesPagedOut       = ", startd.pagesOut);
}

void addStartd(LabelledLines& lines, const MACH_STATUS_SHORT& status)
{
    const QvMachine& machine = *status.machine;
    const QvMachine::Startd& startd = machine.startd;
    const QvMachine::Particulars& particulars = *machine.particulars;
    // resourceText() needs somewhere to put its marks; this listing has no footnotes and drops
    // them.
    ResourceMarks marks;
    lines.add("ConsumableResources = ", resourceText(machine, marks).substr(0, LongestResourceText));
    lines.add("ConfigTimeStamp     = ", NLS_Time_r(status.startd_avail ? startd.configTime : 0));
    lines.add("Cpus                = ", machine.hardware.cpus);
    lines.add("RSetSupportType     = ", enum_to_string(startd.rsetSupport));
    // mcmText() indents every line by the label width, but the first one follows the label itself,
    // hence stripped().
    if (startd.rsetSupport == RSET_MCM_AFFINITY)
        lines.add("Mcms                = ", stripped(mcmText(machine, LabelWidth)));
    lines.add("Speed               = ", machine.config.speed);
    lines.add("Subnet              = ", particulars.subnet);
    lines.add("MasterMachPriority  = ", machine.config.masterNodeExclusive ? 1.0 : 0.0);
    lines.add("CustomMetric        = ", startd.customMetric);
    lines.add("StartdAvail         = ", status.startd_avail);
    lines.add("State               = ", status.startd_state);
    lines.add("EnteredCurrentState = ", NLS_Time_r(startd.enteredState));
    lines.add("START               = ", particulars.startExpression);
    lines.add("SUSPEND             = ", particulars.suspendExpression);
    lines.add("CONTINUE            = ", particulars.continueExpression);
    lines.add("VACATE              = ", particulars.vacateExpression);
    lines.add("KILL                = ", particulars.killExpression);
    lines.add("Machine Mode        = ", machine.config.mode);
}

void addSchedd(LabelledLines& lines, const MACH_STATUS_SHORT& status)
{
    lines.add("ScheddAvail         = ", status.schedd_avail);
    lines.add("ScheddState         = ", status.schedd_state);
    addStepCounts(lines, *status.machine->schedd, "RemovedPending      = ");
}

void addSituation(LabelledLines& lines, const QvMachine& machine, const QvRegion* managed)
{
    lines.add("Running Steps       = ", visible(join(distinct(machine.startd.steps))));
    lines.add("SMT                 = ", smtStateText(machine.startd.smtState));
    lines.add("Region              = ", machine.getMyRegion());
    lines.add("TimeStamp           = ", NLS_Time_r(machine.timeStamp));
    // managed is null for a machine that manages no region; an interval of 0 leaves out the
    // retries too.
    if (managed && managed->get_adapterHeartbeatInterval() != 0) {
        lines.add("AdapterHBInterval   = ", managed->get_adapterHeartbeatInterval());
        lines.add("AdapterHBRetries    = ", managed->get_adapterHeartbeatRetries());
    }
}

void addEnergy(LabelledLines& lines, const QvMachine& machine)
{
    const QvMachine::Energy& energy = machine.energy;
    lines.add("Power Policy        = ", machine.config.powerPolicy);
    lines.add("Power State         = ", powerStateText(energy.powerState));
    // 0 leaves out frequencies and energy use, 2 shows both, and any other value shows the
    // frequencies only.
    if (energy.aware != 0) {
        lines.add("Current Frequency   = ", gigahertz(energy.frequency));
        lines.add("Supported Freq. List= ", join(std::views::transform(energy.supportedFrequencies, gigahertz), ","));
    }
    if (energy.aware == MetersEnergy) {
        // Joules become kilowatt hours: 7200000 / 3600000 gives "2.00 kWh".
        lines.add("Weekly AC Energy Use= ", withDecimals(energy.weeklyAc / JoulesPerKilowattHour, 2), " kWh");
        lines.add("Total AC Energy Use = ", withDecimals(energy.totalAc / JoulesPerKilowattHour, 2), " kWh");
    }
}

} // namespace

void DisplayLongFormat(const Machines& machines, const Regions& regions, const Options& options)
{
    // Both the keys and the lookup go through formFullHostname(), so names are compared in one
    // form. If two regions have the same manager, emplace() keeps the first.
    std::map<string, const QvRegion*> regionOfManager;
    for (const QvRegion* const region : regions)
        if (region->hasActiveRegMgr())
            regionOfManager.emplace(formFullHostname(region->get_activeRegMgr()), region);

    LabelledLines lines;
    for (const QvMachine* const machine : machines) {
        const MACH_STATUS_SHORT status = CreateMachStatusShort(*machine);
        const auto managed = regionOfManager.find(formFullHostname(machine->name));
        addMachine(lines, status, options);
        addMemory(lines, *machine);
        addStartd(lines, status);
        addSchedd(lines, status);
        addSituation(lines, *machine, managed == regionOfManager.end() ? nullptr : managed->second);
        addEnergy(lines, *machine);
        lines.print();
    }
}

void DisplayAdapterLongFormat(const Machines& machines, const Options& options)
{
    for (const QvMachine* const machine : machines) {
        dprintfx(Debug::Output, "%s", SeparatorLine);
        const string adapters = adapterBlocks(*machine, options);
        // The blocks end in a line end of their own, as does the text for no adapters, so a blank
        // line follows each machine.
        dprintfx(Debug::Output, "%s\n%s\n", machine->name.c_str(),
                 adapters.empty() ? "No adapters are available.\n" : adapters.c_str());
    }
}

} // namespace qvrstatus
