// From stanzas to records, across a reconfiguration, and from the records to counts.
#include "cluster/QvCluster.h"

#include <gmock/gmock.h>
#include <span>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

void configure(const string& stanzas)
{
    QvMachine::useForTable();
    QvCluster::this_cluster().configure(Administration::parse(parseStanzas(stanzas, "admin")));
}

QvMachine& hear(const char* name, const char* state, int running = 0)
{
    QvMachine& machine = *QvMachine::get(name);
    machine.set(QvMachine::HeardFrom);
    machine.startd.state = state;
    machine.startd.running = running;
    return machine;
}

Strings membersOf(const char* group)
{
    Strings names;
    for (const QvMachine* const machine : QvMachineGroup::find_machine_group(group)->memberMachines())
        names.push_back(machine->name);
    return names;
}

TEST(Cluster, CountsWhoIsAbsentAndWhoIsUnavailable)
{
    configure("removed.a: machine\n");
    hear("removed.a", "Busy", 9);
    configure("rack: machine_group\nmachine_list = n[1-4].a\n"
              "n1.a: machine\nschedd_runs_here = true\n"
              "desk.a: machine\nsubmit_only = true\n");
    hear("n1.a", "Busy", 2).scheddState = scheddDraining;
    hear("n2.a", "Drain", 1);
    hear("n3.a", "Idle").energy.powerState = PowerAutoS3;
    hear("desk.a", "Down");
    hear("unlisted.a", "Idle");
    QvMachine::get("only.mentioned.a");

    QvCluster answer;
    answer.consolidate_machine_info();
    EXPECT_EQ(answer.listedMachines, 4);
    EXPECT_THAT(answer.absent, ElementsAre("n4.a"));
    EXPECT_THAT(answer.unavailable,
                ElementsAre(QvCluster::UnavailableMachine{"n1.a", true, true, "Busy", 2, scheddDraining},
                            QvCluster::UnavailableMachine{"n2.a", true, false, "Drain", 1}));
    const DaemonCounts& all = answer.counts;
    EXPECT_EQ(std::tuple(all.startdAvailable, all.startdTotal, all.runningTasks, all.startdStandby, all.scheddTotal),
              std::tuple(4, 5, 3, 1, 1));

    QvMachineGroup& rack = *QvMachineGroup::find_machine_group("rack");
    rack.consolidate_machine_info();
    rack.consolidate_machine_info();
    const DaemonCounts& counts = rack.counts;
    EXPECT_EQ(std::tuple(counts.machines, counts.startdDown, counts.startdIdle, counts.scheddsDraining),
              std::tuple(4, 1, 1, 1));
}

TEST(Cluster, AReconfigurationMovesMachinesAndKeepsWhatTheyReported)
{
    const string region = "east: region\nregion_mgr_list = m.b\n";
    configure(region + "old: machine_group\nmachine_list = n[1-2].b\n");
    const QvMachine& moved = hear("n1.b", "Busy");
    QvRegion* const east = QvCluster::this_cluster().getRegion("east");
    east->set_activeRegMgr("m.b");

    configure(region + "new: machine_group\nmachine_list = n1.b\nn2.b: machine\nregion = east\n");
    EXPECT_THAT(membersOf("new"), ElementsAre("n1.b"));
    EXPECT_THAT(membersOf("+east"), ElementsAre("n2.b"));
    EXPECT_THAT(membersOf("old"), IsEmpty());
    EXPECT_FALSE(QvMachineGroup::find_machine_group("old")->isCurrent());
    EXPECT_TRUE(moved.isCurrent());
    EXPECT_STREQ(moved.startd.state.c_str(), "Busy");
    EXPECT_EQ(QvCluster::this_cluster().getRegion("east"), east);
    EXPECT_STREQ(east->get_activeRegMgr().c_str(), "m.b");

    configure("");
    EXPECT_FALSE(moved.isCurrent());
    EXPECT_FALSE(QvCluster::this_cluster().getRegion("east"));
}

TEST(Cluster, AReconfigurationKeepsTheTotalsThatCameFromTheStartd)
{
    configure("n.c: machine\nresources = ConsumableCpus(all) ConsumableMemory(4096) Tape(2)\n");
    QvMachine& machine = *QvMachine::find("n.c");
    for (QvResource& resource : std::span(machine.resources).first(2)) {
        resource.initial = resource.available = 8;
        resource.flags |= QvResource::QVRES_FLAG_RESOURCES_FROM_STARTD;
    }
    configure("n.c: machine\nresources = Tape(3) ConsumableCpus(all) ConsumableMemory(2048)\n");
    Strings texts;
    for (const QvResource& resource : machine.resources)
        texts.push_back(resource.display());
    EXPECT_STREQ(join(texts).c_str(), "Tape(3) ConsumableCpus+(8) ConsumableMemory(2.000 gb)");
}

TEST(Cluster, MembersWithTheSameHardwareShareAnInstance)
{
    configure("mixed: machine_group\nmachine_list = n[1-3].d\n");
    const auto instanceOf = [](const char* name, int cpus) {
        QvMachine& machine = *QvMachine::find(name);
        machine.set_hardware({"x86_64", "Linux", cpus});
        machine.group->attach_machine_group_instance(machine);
        return machine.groupInstance;
    };
    const string small = instanceOf("n1.d", 4);
    const string large = instanceOf("n2.d", 8);
    EXPECT_NE(small, large);
    EXPECT_EQ(instanceOf("n3.d", 4), small);
    EXPECT_EQ(instanceOf("n1.d", 8), large);
    EXPECT_EQ(instanceOf("n3.d", 4), small);
}

} // namespace
