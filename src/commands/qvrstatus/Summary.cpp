// Totals by architecture and operating system, and the machines that are missing or unexpected.
#include "commands/qvrstatus/Summary.h"

#include "commands/cmdutil/Columns.h"

#include <unordered_map>
#include <unordered_set>

namespace qvrstatus {

namespace {

struct ARCH_OPSYS_SUMMARY {
    string arch_opsys;
    int machine_total = 0;
    long schedd_jobq_total = 0;
    long startd_jobs_running_total = 0;

    void add(const QvMachine& machine)
    {
        ++machine_total;
        schedd_jobq_total += machine.schedd->total;
        startd_jobs_running_total += machine.startd.running;
    }
    void print() const
    {
        dprintfx(Debug::Output, "%1$-22.22s  %2$5d machines  %3$5ld  jobs  %4$5ld  running tasks\n", arch_opsys.c_str(),
                 machine_total, schedd_jobq_total, startd_jobs_running_total);
    }
};

// Machines of an unknown kind come first, the others in the order in which their kind first appears.
void printTotals(const Machines& machines)
{
    std::vector<ARCH_OPSYS_SUMMARY> kinds{{"Unknown Arch"}};
    std::unordered_map<string, size_t> placeOf{{"/", 0}};
    ARCH_OPSYS_SUMMARY total{"Total Machines"};
    for (const QvMachine* const machine : machines) {
        const string key = machine->hardware.architecture + '/' + machine->hardware.opsys;
        const auto [place, isNew] = placeOf.try_emplace(key, kinds.size());
        if (isNew)
            kinds.push_back({key});
        kinds[place->second].add(*machine);
        total.add(*machine);
    }
    for (const ARCH_OPSYS_SUMMARY& kind : kinds)
        if (kind.machine_total > 0)
            kind.print();
    total.print();
}

string nameList(const Strings& names, const string& headingForOne, const string& headingForMore)
{
    return (names.size() == 1 ? headingForOne : headingForMore) + '\n' + join(names, "\n");
}

void printRollCall(const Machines& present, const Administration& administration, const string& activeResd)
{
    std::unordered_set<std::string_view> answered(present.size());
    Strings submitOnly, absent, notListed;
    for (const QvMachine* const machine : present) {
        const auto listed = administration.machines.find(formFullHostname(machine->name));
        if (listed == administration.machines.end())
            notListed.push_back(machine->name);
        else
            answered.insert(listed->first);
    }
    for (const auto& [name, machine] : administration.machines) {
        if (machine.submitOnly)
            submitOnly.push_back(name);
        else if (!answered.contains(name) && name != activeResd)
            absent.push_back(name);
    }

    if (!submitOnly.empty())
        printLine(nameList(submitOnly, "The following machine is marked SUBMIT_ONLY",
                           "The following machines are marked SUBMIT_ONLY") +
                  '\n');
    if (absent.empty())
        printLine("All machines on the machine_list are present.");
    else
        printLine(nameList(absent, "The following machine is absent",
                           formatted("The following %zu machines are marked absent", absent.size())) +
                  '\n');
    if (!notListed.empty())
        printLine("\n" + nameList(notListed, "The following machine is present, but not on the machine_list.",
                                  formatted("The following %zu machines are present, but not on the machine_list.",
                                            notListed.size())));
}

} // namespace

void DisplaySummary(const Machines& present, const Administration& administration, const ResourceManagers& managers)
{
    printLine();
    printTotals(present);
    printLine("\n" + managers.text() + '\n');
    printRollCall(present, administration, managers.active);
}

} // namespace qvrstatus
