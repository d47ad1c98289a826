// The kinds of topology groups, and their tallies.
#include "commands/qvrstatus/Topology.h"

#include "commands/qvrstatus/Formats.h"

#include <algorithm>
#include <map>

namespace qvrstatus {

namespace {

struct TopologyKind {
    QueryLevel level;
    const char* title;
    const char* prefix;
    int MachineSettings::*number;

    string groupName(int value) const { return formatted("%s%03d", prefix, value); }
};

constexpr TopologyKind Kinds[] = {
    {SUPER_LEVEL, "Supernode", "supernode_", &MachineSettings::superNode},
    {ACROSS_SUPER_LEVEL, "SuperSegment", "segment_", &MachineSettings::superSegment},
    {ACROSS_SUPER_LEVEL, "ShuffleExSegment", "shuffle_", &MachineSettings::shuffleSegment},
    {ACROSS_SUPER_LEVEL, "Sector", "sector_", &MachineSettings::sector},
};

struct SUPER_STATUS {
    int machs_num = 0;
    int idle_machs = 0;
};

void printTallyLine(const string& group, const string& machines, const string& idle)
{
    dprintfx(Debug::Output, "%-20.20s %-6s      %-6s\n", group.c_str(), machines.c_str(), idle.c_str());
}

void listTallies(const Machines& machines, const TopologyKind& kind)
{
    std::map<int, SUPER_STATUS> tallies;
    for (const QvMachine* const machine : machines)
        if (const int number = machine->config.*kind.number; number >= 0) {
            SUPER_STATUS& tally = tallies[number];
            ++tally.machs_num;
            tally.idle_machs += machine->startd.state == "Idle";
        }
    printTallyLine(kind.title, "NMachs", "Idle");
    for (const auto& [number, tally] : tallies)
        printTallyLine(kind.groupName(number), countText(tally.machs_num), countText(tally.idle_machs));
}

} // namespace

bool isInTopologyGroup(const QvMachine& machine, const string& group)
{
    return std::ranges::any_of(Kinds, [&](const TopologyKind& kind) {
        const int number = machine.config.*kind.number;
        return number >= 0 && kind.groupName(number) == group;
    });
}

void listTopology(const Machines& machines, QueryLevel level)
{
    for (const TopologyKind& kind : Kinds)
        if (kind.level == level)
            listTallies(machines, kind);
}

} // namespace qvrstatus
