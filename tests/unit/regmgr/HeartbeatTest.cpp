// The intake of adapters, the arithmetic of missed heartbeats, and the subnet counters.
#include "regmgr/AdapterIntake.h"

#include <gmock/gmock.h>

namespace regmgr {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

// Drives the monitoring of adapters with made-up times, so that no test has to wait. Adapters
// enter the status tree directly or through the intake, heartbeats mark them up, and tick counts
// misses and returns the addresses that went down. The tree also keeps the count for each subnet,
// from which the list of subnets to mail about is drawn. Most tests go through silenceAllBut,
// which moves the fixture's clock on, so the order of its calls is the story they tell.
constexpr int Interval = 30;
constexpr int Retries = 3;
constexpr time_t Start = 1000;

QvAdapter adapterAt(const char* address, const char* netmask = "255.255.255.0")
{
    QvAdapter adapter;
    adapter.name = adapter.interfaceName = string("if") + address;
    adapter.ipv4 = {address, netmask};
    return adapter;
}

class HeartbeatTest : public testing::Test {
protected:
    HeartbeatTest()
    {
        first.name = "first";
        second.name = "second";
        QvMachine::useForTable();
        // These are the partners: the map pairs a machine's interfaces with those of the local
        // machine on the same subnet.
        QvMachine::local().adapters = {adapterAt("10.0.1.1"), adapterAt("10.0.1.2"), adapterAt("10.0.2.1")};
    }

    bool add(RegMgrMachine& machine, const char* address)
    {
        return tree.addAdapterToStatusPath(machine, adapterAt(address), Start);
    }

    Strings tick(time_t now, int retries = Retries)
    {
        Strings lowered;
        for (const StatusChange& change : tree.lowerSilentAdapters(now, Interval, retries, energy))
            lowered.push_back(change.address);
        return lowered;
    }

    // The subnets to mail about once every interface that is not heard has gone down.
    Strings silenceAllBut(const Strings& heard = {})
    {
        for (int count = 0; count < Retries; ++count) {
            // 91 seconds, longer than three intervals, so each round is one miss for an interface
            // not heard, and three rounds lower it. Those heard are stamped with the same time
            // before the tick and miss nothing.
            clock += Retries * Interval + 1;
            for (const string& address : heard)
                tree.setAdapterHeartbeatReceived(address, clock);
            tick(clock);
        }
        return tree.subnets.updateDownSubnetList();
    }

    RegMgrMachine first, second;
    RegionEnergy energy;
    AdapterStatusTree tree;
    AdapterIntake intake{tree};
    time_t clock = Start;
};

TEST_F(HeartbeatTest, AnInterfaceGoesDownWithItsLastRetryAndNotBefore)
{
    add(first, "10.0.1.10");
    add(first, "10.0.2.10");
    EXPECT_EQ(tree.setAdapterHeartbeatReceived("10.0.1.10", Start), &first);
    EXPECT_EQ(tree.setAdapterHeartbeatReceived("10.0.1.10", Start), nullptr) << "it was up already";
    EXPECT_EQ(tree.setAdapterHeartbeatReceived("10.9.9.9", Start), nullptr);

    // Miss number n counts only after more than n * 30 seconds: 31 gives the first and 61 the
    // second, while 30, 60 and 90 give none. 91 then gives the third, and the interface goes down.
    for (const int later : {30, 31, 60, 61, 90})
        EXPECT_THAT(tick(Start + later), IsEmpty()) << later;
    // Also starts the count of misses afresh, which is why this interface takes three more ticks
    // to go down below.
    tree.setAdapterHeartbeatReceived("10.0.2.10", Start + 90);
    EXPECT_THAT(tick(Start + 91), ElementsAre("10.0.1.10"));
    EXPECT_TRUE(tree.hasInterfaceUp(first));

    // However late a tick comes, it counts one miss; and what is down is not reported again.
    EXPECT_THAT(tick(Start + 9000), IsEmpty());
    EXPECT_THAT(tick(Start + 9000), IsEmpty());
    EXPECT_THAT(tick(Start + 9000), ElementsAre("10.0.2.10"));
    EXPECT_FALSE(tree.hasInterfaceUp(first));
}

TEST_F(HeartbeatTest, WithSuspensionOnlyNodesKnownToBeAwakeAreCounted)
{
    // 0 stands for no stored state and has to come first, since a state once stored stays for the
    // cases after it.
    const std::pair<int, HeartbeatStatus_t> cases[] = {
        {0, HB_UNKNOWN},
        {PowerAutoS3, HB_UNKNOWN},
        {PowerManualS3, HB_UNKNOWN},
        {PowerStateW2S, HB_UNKNOWN},
        {PowerStateS2W, HB_UNKNOWN},
        {PowerWorking, HB_DOWN},
        {PowerError, HB_DOWN},
        {PowerUnknown, HB_DOWN},
    };
    energy.setS3Enabled(true);
    for (const auto& [state, expected] : cases) {
        // Gives each case an interface that is unknown again, not one that is down from the case
        // before.
        tree.removeAllAdaptersOfMachine(first);
        add(first, "10.0.1.10");
        if (state)
            energy.storePowerStates({first.name}, {PowerStates(state)});
        silenceAllBut();
        EXPECT_EQ(tree.statusOf("10.0.1.10"), expected) << state;
    }

    // This machine has no stored power state, which kept the first one from being counted above.
    add(second, "10.0.1.11");
    EXPECT_THAT(tick(clock, 0), ElementsAre("10.0.1.11")) << "without retries not even sleep excuses";
}

TEST_F(HeartbeatTest, ASubnetIsMailedOnceForEachEpisode)
{
    add(first, "10.0.1.10");
    add(second, "10.0.1.11");
    // One interface is still heard, so the subnet is not down. Once both are silent it is listed,
    // and it is listed again only after one of them has been up in between.
    EXPECT_THAT(silenceAllBut({"10.0.1.11"}), IsEmpty());
    EXPECT_THAT(silenceAllBut(), ElementsAre("10.0.1.0"));
    EXPECT_THAT(silenceAllBut(), IsEmpty());
    EXPECT_THAT(silenceAllBut({"10.0.1.10"}), IsEmpty());
    EXPECT_THAT(silenceAllBut(), ElementsAre("10.0.1.0"));
}

TEST_F(HeartbeatTest, AResetDoesNotCountADeadInterfaceTwice)
{
    add(first, "10.0.1.10");
    add(second, "10.0.1.11");
    silenceAllBut({"10.0.1.11"});
    tree.resetAllAdaptersHeartbeatStatus();
    EXPECT_EQ(tree.statusOf("10.0.1.11"), HB_UNKNOWN);
    EXPECT_TRUE(tree.hasInterfaceUp(second)) << "it has had no chance to be heard again";
    EXPECT_THAT(silenceAllBut({"10.0.1.11"}), IsEmpty());
    EXPECT_THAT(silenceAllBut(), ElementsAre("10.0.1.0"));
}

TEST_F(HeartbeatTest, AnAddressThatIsTakenCountsForItsFirstMachineAlone)
{
    EXPECT_TRUE(add(first, "10.0.1.10"));
    EXPECT_FALSE(add(second, "10.0.1.10"));
    tree.setAdapterHeartbeatReceived("10.0.1.10", Start);
    EXPECT_FALSE(tree.hasInterfaceUp(second));
    // The second machine never got the address, so neither removal may touch the entry of the
    // first.
    tree.removeAdapterFromStatusPath(second, "10.0.1.10");
    tree.removeAllAdaptersOfMachine(second);
    EXPECT_TRUE(tree.hasInterfaceUp(first));
    EXPECT_THAT(silenceAllBut(), ElementsAre("10.0.1.0"));
}

TEST_F(HeartbeatTest, TheMapPairsEachInterfaceWithEveryPartnerOnItsSubnet)
{
    QvAdapter aggregate = adapterAt("10.0.2.99");
    aggregate.kind = QV_AggregateAdapterType;
    aggregate.members = {adapterAt("10.0.2.10")};
    second.adapters = {adapterAt("10.0.1.10"), aggregate, adapterAt("10.0.3.10"), adapterAt("0.0.0.0"),
                       adapterAt("10.0.1.12", "rubbish")};
    const datum list = encodeAdapterList(second);

    const std::optional<QvAdapterHeartbeat> map = intake.takeIn(first, &list);
    ASSERT_TRUE(map);
    EXPECT_THAT(map->pairs, ElementsAre(Pair("10.0.1.10", "10.0.1.1"), Pair("10.0.1.10", "10.0.1.2"),
                                        Pair("10.0.2.10", "10.0.2.1")));
    // One without a subnet stays monitored, but is counted in none.
    clock = time(nullptr);
    EXPECT_THAT(tick(clock + Interval + 1, 1), ElementsAre("10.0.1.10", "10.0.1.12", "10.0.2.10"));
    EXPECT_THAT(tree.subnets.updateDownSubnetList(), ElementsAre("10.0.1.0", "10.0.2.0"));
}

TEST_F(HeartbeatTest, ANewListStartsAfreshAndADamagedOneChangesNothing)
{
    first.adapters = {adapterAt("10.0.1.10")};
    // Without a list, the adapters that the machine already has are monitored.
    intake.takeIn(first, nullptr);
    tree.setAdapterHeartbeatReceived("10.0.1.10", Start);
    first.setMachineHeartbeatStatusValue(HB_UP);

    const datum list = encodeAdapterList(first);
    // Half of the encoded bytes: the list has to be refused before anything of the old state is
    // given up.
    const datum cut(list.dptr(), list.dsize() / 2);
    EXPECT_FALSE(intake.takeIn(first, &cut));
    EXPECT_EQ(tree.statusOf("10.0.1.10"), HB_UP);
    EXPECT_EQ(first.adapters.size(), 1U);

    EXPECT_TRUE(intake.takeIn(first, &list));
    EXPECT_EQ(tree.statusOf("10.0.1.10"), HB_UNKNOWN);
    EXPECT_EQ(first.machineHeartbeatStatusValue(), HB_UNKNOWN);

    intake.stopMonitoring(first);
    // No machine is returned because the address is no longer monitored.
    EXPECT_EQ(tree.setAdapterHeartbeatReceived("10.0.1.10", Start), nullptr);
}

TEST(SubnetTest, IsTheAddressUnderItsNetmaskInEitherFamily)
{
    // In the third number 130 & 192 = 128. The IPv6 mask keeps the first three groups, so the 3 in
    // the fourth goes too; an address and a netmask of different families give no subnet.
    EXPECT_EQ(QvAdapterHeartbeat::getSubnet({"10.1.130.7", "255.255.192.0"}), "10.1.128.0");
    EXPECT_EQ(QvAdapterHeartbeat::getSubnet({"fd00:1:2:3::7", "ffff:ffff:ffff::"}), "fd00:1:2::");
    EXPECT_FALSE(QvAdapterHeartbeat::getSubnet({"fd00::7", "255.255.0.0"}));
}

} // namespace
} // namespace regmgr
