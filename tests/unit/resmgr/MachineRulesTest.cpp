// The rules that are applied to one machine: its power state, its resources and its place in the topology.
#include "resmgr/EnforcedResources.h"
#include "resmgr/ReportedPower.h"
#include "resmgr/Topology.h"

#include <gmock/gmock.h>

using namespace resmgr;

namespace {

// Each rule gets a machine built in memory, changes it in place, and is judged by the fields it
// leaves behind and by what it returns. The cases stand in tables, and a new machine is made for
// each row, so that no row depends on the one before. The topology test instead keeps one machine
// and files it repeatedly, since what it examines is how the indexes build up.
TEST(ReportedPower, IsCorrectedAsTheNodeAllows)
{
    constexpr PowerCircumstances Ordinary{}, Later{.canSuspend = true};
    // Fields that are not named keep their defaults, so these rows differ from `Later` only in
    // what they name: a first update that is also a restart, and a restart alone.
    constexpr PowerCircumstances First{.canSuspend = true, .isFirstUpdate = true, .startdRestarted = true};
    constexpr PowerCircumstances Restarted{.canSuspend = true, .startdRestarted = true};
    const struct {
        PowerCircumstances circumstances;
        const char* policy;
        PowerStates reported, becomes;
        bool told, checked;
        // The default spares the rows that leave the startd as it was; only the one whose error
        // stands expects "Down".
        const char* startd = "Idle";
    } cases[] = {
        {Ordinary, "all", PowerWorking, PowerUnknown, true, false},
        {Ordinary, "", PowerError, PowerUnknown, true, false},
        {Ordinary, "", PowerUnknown, PowerUnknown, false, false},
        {Ordinary, "", PowerManualS3, PowerManualS3, false, false},
        {First, "off", PowerOff, PowerWorking, true, false},
        {Later, "off", PowerOff, PowerOff, false, false},
        {Later, "all", PowerUnknown, PowerWorking, true, true},
        {Later, "all", PowerWorking, PowerWorking, false, true},
        {Later, "all", PowerAutoS3, PowerAutoS3, false, false},
        {Later, "off", PowerError, PowerError, false, false, "Down"},
        {Restarted, "off", PowerError, PowerWorking, true, true},
    };
    for (const auto& one : cases) {
        // `one` refers into the array, so the difference of the addresses is the row's index,
        // which a failure then prints.
        SCOPED_TRACE(&one - cases);
        QvMachine machine;
        machine.startd.state = "Idle";
        machine.config.powerPolicy = one.policy;
        machine.energy.powerState = one.reported;
        const PowerVerdict verdict = judgeReportedPower(machine, one.circumstances);
        EXPECT_EQ(machine.energy.powerState, one.becomes);
        // In these rows the central manager is told exactly when the state was corrected:
        // `PowerWorking` turned into `PowerUnknown` is told, `PowerUnknown` left alone is not.
        EXPECT_EQ(verdict.tellCentralManager, one.told);
        EXPECT_EQ(verdict.needsPolicyCheck, one.checked);
        EXPECT_EQ(machine.startd.state, one.startd);
    }
}

TEST(EnforcedResources, FollowTheMachineButNeverPassTheAdministratorsValue)
{
    // No rule gives 7 for any row, so a resource that still holds it was left untouched, as when
    // it is not enforced or the real memory is -1.
    constexpr long Before = 7;
    const struct {
        const char* name;
        long configured, becomes;
        bool enforced = true, totalMemory = false;
        long realMemory = 8192;
    } cases[] = {
        {"ConsumableCpus", 64, 16},
        {"ConsumableCpus", 4, 4},
        {"ConsumableCpus", 64, Before, false},
        {"ConsumableMemory", 4096, 4096},
        {"ConsumableMemory", 0, 0},
        {"ConsumableMemory", 99999, 8192},
        {"ConsumableMemory", 99999, 9000, true, true},
        {"ConsumableMemory", 99999, Before, true, false, -1},
        {"ConsumableVirtualMemory", 99999, 9002},
        {"ConsumableLargePageMemory", 99999, 20},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(&one - cases);
        QvMachine machine;
        // Large pages come to 20 because 10 pages of 2 << 20 bytes are 20 times 1 << 20. Real
        // memory is 8192 by default, and 9000 takes its place when total memory is enforced.
        machine.hardware = {"", "", 16, one.realMemory, 9000, 2 << 20, 10};
        // Swap space counts in a unit 1024 times smaller than memory, so virtual memory is 9000 +
        // 2048 / 1024 = 9002.
        machine.startd.swapSpace = 2048;
        machine.resources = {{one.name, one.configured, Before, Before, 0}};
        Settings cluster;
        cluster.enforcedResources = {one.enforced ? one.name : "other"};
        cluster.enforceTotalMemory = one.totalMemory;
        adjustResources(machine, cluster);
        EXPECT_EQ(machine.resources[0].initial, one.becomes);
        EXPECT_EQ(machine.resources[0].available, one.becomes);
        // The change bit must be set only when the value moved away from 7, or unchanged lists
        // would be marked as news.
        EXPECT_EQ(machine.changes.isChanged(QV_VarResourceList), one.becomes != Before);
    }
}

TEST(EnforcedResources, AllCpusAreThoseThatTheStartdReports)
{
    QvMachine machine;
    machine.hardware.cpus = 16;
    // A configured 0 holds a resource at 0, as the table above shows for memory. This flag lifts
    // that limit, and all 16 reported cpus are taken.
    machine.resources = {{"ConsumableCpus", 0, 0, 0, QvResource::QVRES_FLAG_GET_RESOURCES_FROM_STARTD}};
    Settings cluster;
    cluster.enforcedResources = {"ConsumableCpus"};
    adjustResources(machine, cluster);
    EXPECT_EQ(machine.resources[0].display(), "ConsumableCpus+(16)");
}

TEST(Topology, FilesAMachineUnderTheNumbersThatItHasAndDemandsASuperNode)
{
    QvMachine machine;
    machine.name = "n1";
    machine.config.superNode = 5;
    machine.config.shuffleSegment = 2;
    Topology topology;
    topology.file(machine, "config");
    // Filing the machine a second time must not enter its name twice in an index.
    topology.file(machine, "reconfig");
    EXPECT_EQ(topology.index(Topology::SuperNode), (Topology::Index{{5, {"n1"}}}));
    EXPECT_EQ(topology.index(Topology::ShuffleSegment), (Topology::Index{{2, {"n1"}}}));
    EXPECT_TRUE(topology.index(Topology::Sector).empty());
    EXPECT_TRUE(topology.isInUse());

    machine.config.superNode = -1;
    // In this style the child runs the test binary anew up to the fatal statement, instead of
    // going on from a fork in which other threads' locks may be held.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(topology.file(machine, "config"), "");
}

} // namespace
