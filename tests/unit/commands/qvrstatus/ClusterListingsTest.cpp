// The cluster, group and energy listings of a cluster in trouble.
#include "commands/qvrstatus/ClusterListings.h"

#include "commands/qvrstatus/GroupListings.h"
#include "tests/unit/commands/qvrstatus/CommandLines.h"
#include "tests/unit/support/LocalTime.h"
#include "tests/unit/support/Printed.h"

#include <gmock/gmock.h>

namespace qvrstatus {

namespace {

using testing::HasSubstr;

class TroubledCluster : public testing::Test {
protected:
    TroubledCluster()
    {
        cluster.listedMachines = 100;
        cluster.absent = {"gone1.x", "gone2.x"};
        cluster.counts.startdStandby = 3;
        cluster.unavailable = {
            {"a.name.of.thirty.characters.xy", true, true, "DRAIN", 2, scheddFlushing},
            {"b.x", true, true, "Suspend", 0, scheddDrained},
            {"c.x", false, true, "Down", 0, scheddDown},
            {"d.x", true, false, "Down", 0, scheddDown},
        };
        for (const auto& [name, active] : {std::pair("east", "first.x"), {"west", "second.x"}, {"north", "None"}}) {
            QvRegion& region = *_records.emplace_back(makeRef<QvRegion>());
            region.name = name;
            region.set_region_mgr_list({"first.x", "second.x"});
            region.set_activeRegMgr(active);
            regions.push_back(&region);
        }
    }

    QvCluster cluster;
    Regions regions;
    const ResourceManagers managers{"head.x", "spare.x"};

private:
    std::vector<Ref<QvRegion>> _records;
};

TEST_F(TroubledCluster, Counts)
{
    EXPECT_EQ(printedBy([&] { DisplayClusterShortFormat(cluster, regions, managers); }),
              R"(Active           98/100
Schedd            0/0                  0 job steps
Startd            0/0                  0 running tasks
RegionMgr         2/3

Total Computing nodes in Standby (S3) state    3 machines

The Resource Manager is defined on head.x, but is unusable
Alternate Resource Manager is serving from spare.x


Absent:            2
Startd:         Down    Suspend
                   1          1
Schedd:         Down    Drained   Draining
                   1          1          0
RegionMgr:      Down  Alternate
                   2          1

)");
}

TEST_F(TroubledCluster, Names)
{
    EXPECT_EQ(printedBy([&] { DisplayClusterLongFormat(cluster, regions, managers, optionsOf("-l -W")); }),
              "Name                           schedd   startd\n"
              "a.name.of.thirty.characters.xy Unknown  Draining \n"
              "b.x                            Drained  Suspend  \n"
              "c.x                            Down     NC       \n"
              "d.x                            NC       Down     \n"
              R"(
2 machines are absent:
    gone1.x
    gone2.x

The Resource Manager is defined on head.x, but is unusable
Alternate Resource Manager is serving from spare.x.


The Region Manager for east is defined on first.x.
The Region Manager for west is defined on first.x but is unusable.
Alternate Region Manager is serving from second.x.
The Region Manager for north is defined on first.x but is unusable.
There is no Region Manager serving north.

)");
}

TEST(GroupListings, CountsAreClampedAndEmptyStatesLeftOut)
{
    QvMachineGroup group;
    group.name = "a_group_name_of_30_characters_";
    group.counts = {
        .machines = 2'000'000, .runningTasks = -1, .startdDown = 1, .startdIdle = 3, .scheddsDrained = 2, .steps = {}};
    EXPECT_THAT(
        printedBy([&] { DisplayMachineGroupShortFormat({&group}, {}, optionsOf("-W")); }),
        HasSubstr("\na_group_name_of_30_characters_      0/0      0      0           0/0      0      999999\n"));
    EXPECT_THAT(printedBy([&] { DisplayMachineGroupLongFormat(group); }),
                AllOf(HasSubstr("\nState               = Down(1) Idle(3) \n"),
                      HasSubstr("\nScheddState         = Drained(2) \n")));
}

TEST(EnergyListings, Consumption)
{
    QvEngCappingStats statistics;
    statistics.energy_val = 500;
    statistics.ac = 36e6;
    statistics.ac_accu = 72e6;
    statistics.non_comp_ac = 1.8e6;
    statistics.non_comp_accu = 3.6e6;
    statistics.start_time = at("2026-03-02 22:00");
    EXPECT_EQ(printedBy([&] { DisplayEnergyCappingStatusShort(statistics); }),
              "AC Energy Capping Threshold     :    500.00 kWh\n"
              "Weekly AC Energy                :    10.00 kWh\n"
              "Total AC Energy Use             :    20.00 kWh\n"
              "Non-Compute Nodes AC Energy     :    0.50 kWh\n"
              "Non-Compute Nodes AC Energy Accu:    1.00 kWh\n"
              "Cluster Start Time              :    Mon Mar  2 22:00:00 2026\n"
              "Cluster Reset Time              :    \n\n\n");
}

TEST(EnergyListings, Coefficients)
{
    QvCoEfficients coefficients;
    const auto display = [&] { DisplayEnergyCoeffsStatusShort(coefficients); };
    EXPECT_EQ(printedBy(display), "\n\n");
    coefficients.values = {{2'600'000.7, {1, 2, 3, 4, 5, -6}}, {12e6}};
    EXPECT_EQ(printedBy(display),
              "Frequency: 2.60 GHz\nCoefficients: A = 1.00  B = 2.00  C = 3.00  D = 4.00  E = 5.00  F = -6.00\n\n"
              "Frequency: 9.00 GHz\nCoefficients: A = 0.00  B = 0.00  C = 0.00  D = 0.00  E = 0.00  F = 0.00\n\n\n\n");
}

} // namespace

} // namespace qvrstatus
