// The machine listings, on values that no ordinary machine reports.
#include "commands/qvrstatus/MachineListings.h"

#include "commands/qvrstatus/Summary.h"
#include "tests/unit/commands/qvrstatus/CommandLines.h"
#include "tests/unit/support/Printed.h"

#include <gmock/gmock.h>

namespace qvrstatus {

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

QvAdapter adapter(const char* name, QV_Type kind, long network = 0, int connections = 0)
{
    QvAdapter made;
    made.name = name;
    made.kind = kind;
    made.networkId = network;
    made.connectionEntries = connections;
    return made;
}

class MachineListings : public testing::Test {
protected:
    QvMachine& add(const string& name, const char* architecture = "x", const char* opsys = "L")
    {
        QvMachine& machine = *_records.emplace_back(makeRef<QvMachine>());
        machine.name = name;
        machine.hardware.architecture = architecture;
        machine.hardware.opsys = opsys;
        machine.startd.state = "Idle";
        machines.push_back(&machine);
        return machine;
    }
    std::string listed(const char* line)
    {
        return printedBy([&] { listMachines(machines, optionsOf(line)); });
    }
    std::string listedLong()
    {
        return printedBy([&] { DisplayLongFormat(machines, {}, {}); });
    }

    Machines machines;

private:
    std::vector<Ref<QvMachine>> _records;
};

TEST_F(MachineListings, AreSortedByKindUnlessATopologyGroupIsGiven)
{
    add("a", "y", "A");
    add("d", "x", "L").config.sector = 2;
    add("b", "x", "L").config.sector = 2;
    add("c", "x", "K");
    add("e", "", "");
    EXPECT_EQ(listed("-r %n"), "e\nc\nb\nd\na\n");
    EXPECT_EQ(listed("-T sector_002 -r %n"), "a\nd\nb\nc\ne\n");
    EXPECT_EQ(listed("-T sector_002 -f %a %sta"), "Arch     StA \nx        1   \nx        1   \n");
    EXPECT_EQ(listed("-T sector_2"), "Name                      Startd Supenode\n");
}

TEST_F(MachineListings, TheStandardOneClampsAndWidens)
{
    QvMachine& busy = add("a.name.of.thirty.characters.xy");
    busy.scheddState = scheddFlushed;
    busy.schedd.edit() = {.total = 2'000'000, .pending = -5, .running = 7};
    busy.startd.state = "suspend";
    busy.startd.loadAverage = 150'000;
    QvMachine& odd = add("b");
    odd.scheddState = scheddDraining;
    odd.startd.state = "Strange";
    odd.startd.loadAverage = -0.5;
    odd.startd.keyboardIdle = -1;
    EXPECT_EQ(listed("-L machine"),
              "Name                      Schedd InQ    Act    Startd LdAvg Idle Arch      OpSys    \n"
              "a.name.of.thirty.characte (??\?)  999999      7 Suspnd 99999    0 x         L        \n"
              "b                         Drning      0      0 (??\?)  0.00     0 x         L        \n");
    EXPECT_THAT(listed("-L machine -W"), HasSubstr("\nb                              Drning "));
    EXPECT_EQ(listed("-r %scs %inq %sts %i"), "Flushed!2000000!suspend!0\nDraining!0!Strange!-1\n");
}

TEST_F(MachineListings, OnlyTheRawOneShowsNumbersAsTheyAre)
{
    QvMachine& machine = add("a");
    machine.startd.swapSpace = -7;
    machine.hardware.realMemory = 2'147'483'647;
    machine.startd.disk = 2'147'483'648;
    machine.hardware.cpus = 12'000;
    EXPECT_EQ(listed("-f %v %m %d %cpu"), "FreeVMemory  Memory       FreeDisk             Cpus \n"
                                          "-1           2147483647   2147483648           9999 \n");
    EXPECT_EQ(listed("-r %v %m %d %cpu"), "-7!2147483647!2147483648!12000\n");
}

TEST_F(MachineListings, ResourcesHaveMarksAndFootnotes)
{
    QvMachine& up = add("a.name.of.thirty.characters.xy");
    EXPECT_EQ(listed("-R"),
              "qvrstatus: No machine in the list of specified machine(s) is configured to use consumable resources.\n");
    up.resources = {{"Tape", 0, 2}, {"Tape", 0, 2}, {"RDMA", 0, 4, 4, QvResource::QVRES_FLAG_GENERATED}};
    QvMachine& down = add("b.name.of.thirty.characters.xy");
    down.startd.state = "Down";
    down.resources = {{"ConsumableCpus", 0, 8, 8, QvResource::QVRES_FLAG_RESOURCES_FROM_STARTD}, {"rdma"}};
    down.adapters = {adapter("ib0", QV_InfiniBandAdapterPortType)};
    EXPECT_EQ(listed("-R"), "Machine                        Consumable Resource(Total)                       \n"
                            "------------------------------ -------------------------------------------------\n"
                            "a.name.of.thirty.characters.xy Tape(2) RDMA<(4)                                 \n"
                            "b.name.of.thirty.characters.-# ConsumableCpus+(8)                               \n"
                            "\n"
                            "Resources with \"+\" appended to their names have the Total value reported from Startd.\n"
                            "Resources with \"<\" appended to their names were created automatically.\n"
                            "Corval_startd daemons of machines with \"#\" appended to their names are down.\n");

    down.startd.rsetSupport = RSET_CONS_CPUS;
    down.particulars.edit().availableCpus = "0-3";
    EXPECT_THAT(listed("-R -W"),
                AllOf(HasSubstr("\nb.name.of.thirty.characters.xy# ConsumableCpus(0-3) "), Not(HasSubstr("\"+\""))));
}

TEST_F(MachineListings, McmsNeedMcmAffinity)
{
    QvMachine& machine = add("a");
    machine.particulars.edit().mcms = {"MCM0", "MCM1"};
    EXPECT_THAT(listed("-M"), EndsWith("is configured to use MCMs.\n"));
    EXPECT_THAT(listedLong(), Not(HasSubstr("Mcms")));
    machine.startd.rsetSupport = RSET_MCM_AFFINITY;
    EXPECT_THAT(listed("-M"), EndsWith("--\na\n             MCM0\n             MCM1\n"));
    EXPECT_THAT(listedLong(), HasSubstr("\nMcms                = MCM0\n                      MCM1\nSpeed "));
}

TEST_F(MachineListings, TheLongOneLimitsClassesAndShowsEnergyByAwareness)
{
    QvMachine& machine = add("a");
    machine.config.maxStarters = 3;
    machine.config.maxStagingStarters = -1;
    machine.config.classes = {{"big", 8}, {"none", 0}, {"small", 1}};
    machine.startd.steps = {"h.2.0", "h.1.0", "h.2.0"};
    machine.startd.swapSpace = machine.startd.disk = -1;
    machine.energy.powerState = PowerStateW2S;
    machine.energy.frequency = 2'500'000;
    machine.energy.supportedFrequencies = {2'500'000, 3'000'000};
    machine.energy.weeklyAc = 36e6;
    machine.energy.totalAc = 54e6;
    for (const char* const lines :
         {"\nConfiguredClasses   = big(3) small(1) \n", "\nMax_Dstg_Starters   = 2147483647\n",
          "\nRunning Steps       = h.2.0 h.1.0\n", "\nVirtualMemory       = 0 kb\nDisk                = -1 kb\n"})
        EXPECT_THAT(listedLong(), HasSubstr(lines));
    EXPECT_THAT(listedLong(), EndsWith("\nPower State         = Pending\n"));
    machine.energy.aware = 1;
    EXPECT_THAT(listedLong(), EndsWith("\nCurrent Frequency   = 2.50 GHz\nSupported Freq. List= 2.50 GHz,3.00 GHz\n"));
    machine.energy.aware = 2;
    EXPECT_THAT(listedLong(), EndsWith("GHz\nWeekly AC Energy Use= 10.00 kWh\nTotal AC Energy Use = 15.00 kWh\n"));
    machine.config.startdRunsHere = false;
    EXPECT_THAT(listedLong(), HasSubstr("\nConfiguredClasses   = \n"));
}

TEST_F(MachineListings, ConnectivityHasOneEntryForEachSwitchNetwork)
{
    QvMachine& machine = add("a");
    machine.adapters = {adapter("eth0", QV_AdapterType, 9, 1), adapter("s0", QV_SwitchAdapterType, 5),
                        adapter("s1", QV_HfiAdapterType, 3), adapter("s2", QV_SwitchAdapterType, 5, 1)};
    EXPECT_STREQ(MachineConnectivityInfo(machine).c_str(), "5:1,3:0");
    machine.adapters.push_back(adapter("all", QV_AggregateAdapterType));
    machine.adapters.back().members = {adapter("m0", QV_InfiniBandAdapterType, -1, 1)};
    EXPECT_STREQ(MachineConnectivityInfo(machine).c_str(), "18446744073709551615:1");
}

TEST_F(MachineListings, AdapterTextsAreBounded)
{
    QvMachine& machine = add("a");
    const auto adapters = [&](const char* line) {
        return printedBy([&] { DisplayAdapterLongFormat(machines, optionsOf(line)); });
    };
    const std::string heading = std::string(79, '=') + "\na\n";
    EXPECT_EQ(adapters("-a"), heading + "No adapters are available.\n\n");

    machine.adapters = {adapter("", QV_AdapterType), adapter("all", QV_AggregateAdapterType)};
    machine.adapters.back().members = {adapter("m0", QV_SwitchAdapterType)};
    EXPECT_EQ(adapters("-a"), heading + "all(,,,READY,HB_UNKNOWN)\nm0(,,,READY,HB_UNKNOWN)\n\n");

    machine.adapters.front().name.append(9000, 'n');
    EXPECT_EQ(adapters("-a"), heading + std::string(8190, 'n') + '\n');
    EXPECT_THAT(adapters("-a -D"), HasSubstr("Warning: buffer size of 8192 bytes exceeded."));
}

TEST_F(MachineListings, TheSummaryCallsTheRoll)
{
    add("a.x", "an_architecture_with_a_long_name").schedd.edit().total = 4;
    add("b.x", "", "").startd.running = 2;
    add("new1.x", "y", "");
    add("new2.x", "y", "").startd.running = 1;
    Administration administration;
    for (const char* const name : {"a.x", "b.x", "gone1.x", "gone2.x", "spare.x", "desk1.x", "desk2.x"})
        administration.machines[name].submitOnly = name[0] == 'd';
    const auto summary = [&] { DisplaySummary(machines, administration, {"gone1.x", "spare.x"}); };
    EXPECT_EQ(printedBy(summary), R"(
Unknown Arch                1 machines      0  jobs      2  running tasks
an_architecture_with_a      1 machines      4  jobs      0  running tasks
y/                          2 machines      0  jobs      1  running tasks
Total Machines              4 machines      4  jobs      3  running tasks

The Resource Manager is defined on gone1.x, but is unusable
Alternate Resource Manager is serving from spare.x

The following machines are marked SUBMIT_ONLY
desk1.x
desk2.x

The following 2 machines are marked absent
gone1.x
gone2.x


The following 2 machines are present, but not on the machine_list.
new1.x
new2.x
)");
    administration.machines = {{"a.x", {}}, {"b.x", {}}, {"new1.x", {}}};
    EXPECT_THAT(printedBy(summary),
                EndsWith("spare.x\n\nAll machines on the machine_list are present.\n\n"
                         "The following machine is present, but not on the machine_list.\nnew2.x\n"));
}

} // namespace

} // namespace qvrstatus
