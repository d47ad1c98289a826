// What a machine's reports carry, and what they leave alone.
#include "cluster/Reports.h"

#include "cluster/Heartbeats.h"
#include "fwork/TransAction.h"

#include <gmock/gmock.h>

namespace {

QvAdapter adapter(const char* name, const char* address)
{
    QvAdapter made;
    made.name = name;
    made.ipv4 = {address, "255.255.255.0"};
    return made;
}

// A startd's own record, and a manager's record of the same machine, in a group of its own.
class Reports : public testing::Test {
protected:
    Reports()
    {
        QvMachine::useForTable();
        OutboundTransAction::transactionOrigin = QV_XactResd;
        MachineSettings settings;
        settings.group = testing::UnitTest::GetInstance()->current_test_info()->name();
        settings.maxStarters = 4;
        known = QvMachine::get(settings.group + ".x");
        known->configure(settings, true);
        known->set(QvMachine::HeardFrom);
        known->set(QvMachine::StartdReported);
    }

    void report() { ASSERT_TRUE(decodeStartdUpdate(*known, encodeStartdUpdate(own, QV_XactResd))); }

    // Passes the group on, and gives what the receiver makes of it; null when the machine was left out.
    Ref<QvMachine> forwarded(QV_RouteDaemon from, QV_RouteDaemon to)
    {
        const RouteFlag flag{from, to, ForwardStartdInfoTransaction};
        ForwardedRecordWriter writer(flag);
        EXPECT_TRUE(writer.addGroup(*known->group));
        Ref<QvMachine> received;
        const auto decode = [&](QvMachine& named, QvStream& stream) {
            EXPECT_EQ(&named, known);
            return (received = makeRef<QvMachine>())->route(stream);
        };
        EXPECT_TRUE(readForwardedRecord(writer.finish().value(), flag, decode, [](QvMachineGroup&) {}));
        return received;
    }

    // The machines of the group that a record for the central manager carries, in their order.
    std::vector<string> forwardedNames(QvMachineGroup& group)
    {
        const RouteFlag flag{QV_XactResd, QV_XactCM, ForwardStartdInfoTransaction};
        ForwardedRecordWriter writer(flag);
        EXPECT_TRUE(writer.addGroup(group));
        std::vector<string> names;
        const auto decode = [&](QvMachine& named, QvStream& stream) {
            names.push_back(named.name);
            return makeRef<QvMachine>()->route(stream);
        };
        EXPECT_TRUE(readForwardedRecord(writer.finish().value(), flag, decode, [](QvMachineGroup&) {}));
        return names;
    }

    QvMachine own;
    QvMachine* known = nullptr;
};

TEST_F(Reports, AnUpdateCarriesWhatChangedEvenBackToItsDefault)
{
    own.set_startd_state("Busy");
    own.set_startd_running(3);
    own.set_hardware({"x86_64", "Linux", 8});
    report();
    EXPECT_EQ(known->startd.running, 3);
    EXPECT_EQ(known->hardware.cpus, 8);
    EXPECT_FALSE(own.changes.anyChanged());

    known->startd.state = QvMachine::Down;
    known->startd.customMetric = 5;
    own.set_startd_running(0);
    report();
    EXPECT_EQ(known->startd.running, 0);
    EXPECT_EQ(known->startd.customMetric, 5);
    EXPECT_STREQ(known->startd.state.c_str(), "Busy") << "the state always travels";
}

TEST_F(Reports, AStartdCannotSetWhatIsNotItsToGive)
{
    own.name = "other.x";
    own.config.maxStarters = 99;
    own.scheddState = scheddRunning;
    own.energy.totalAc = 5;
    own.startd.customMetric = 7;
    own.setAllChangeBits();
    datum forged;
    ReportStream(forged, {QV_XactResd, QV_XactAPI, StartdInfoTransaction}).sendRecord(own.hardware, 0L, own);

    ASSERT_TRUE(decodeStartdUpdate(*known, forged));
    EXPECT_EQ(known->startd.customMetric, 7);
    EXPECT_NE(known->name, own.name);
    EXPECT_EQ(known->config.maxStarters, 4);
    EXPECT_EQ(known->scheddState, scheddDown);
    EXPECT_EQ(known->energy.totalAc, 0);
}

TEST_F(Reports, EveryJouleIsPassedOnOnce)
{
    for (const double joules : {100.0, 20.0}) {
        own.changes.update(QV_VarMachineACEnergy, own.energy.ac, joules);
        report();
    }
    EXPECT_EQ(forwarded(QV_XactRegMgr, QV_XactResd)->energy.ac, 120);
    known->setAllChangeBits();
    EXPECT_EQ(forwarded(QV_XactRegMgr, QV_XactResd)->energy.ac, 0);
}

TEST_F(Reports, OnlyMachinesThatReportedSinceAreForwarded)
{
    own.set_startd_state("Idle");
    report();
    EXPECT_STREQ(forwarded(QV_XactResd, QV_XactCM)->startd.state.c_str(), "Idle");
    EXPECT_FALSE(forwarded(QV_XactResd, QV_XactCM));
    report();
    EXPECT_TRUE(forwarded(QV_XactResd, QV_XactCM));
}

TEST_F(Reports, AForwardingCarriesTheMachinesThatChangedSinceTheLastAndARefreshCarriesAll)
{
    QvMachineGroup& group = *known->group;
    MachineSettings settings;
    settings.group = group.name;
    const auto member = [&](const char* name) {
        QvMachine* const machine = QvMachine::get(group.name + "." + name);
        machine->configure(settings, true);
        machine->set(QvMachine::HeardFrom);
        return machine;
    };
    QvMachine* const c = member("c");
    QvMachine* const a = member("a");
    QvMachine* const b = member("b");
    for (QvMachine* const machine : {c, a, b})
        machine->set(QvMachine::StartdReported);
    group.setAllMachineChangeBits();
    EXPECT_THAT(forwardedNames(group), testing::ElementsAre(a->name, b->name, c->name, known->name));
    EXPECT_THAT(forwardedNames(group), testing::IsEmpty());

    c->set_startd_running(2);
    a->set_startd_running(2);
    EXPECT_THAT(forwardedNames(group), testing::ElementsAre(a->name, c->name));

    QvMachine* const late = member("d");
    late->set_startd_running(2);
    EXPECT_THAT(forwardedNames(group), testing::IsEmpty()) << "its startd has not reported";
    late->set(QvMachine::StartdReported);
    EXPECT_THAT(forwardedNames(group), testing::ElementsAre(late->name)) << "a report lists it without a new change";

    b->set_startd_running(2);
    MachineSettings elsewhere;
    elsewhere.group = group.name + ".elsewhere";
    b->configure(elsewhere, true);
    EXPECT_THAT(forwardedNames(group), testing::IsEmpty());
    EXPECT_THAT(forwardedNames(*b->group), testing::ElementsAre(b->name));

    group.setAllMachineChangeBits();
    EXPECT_THAT(forwardedNames(group), testing::ElementsAre(a->name, c->name, late->name, known->name));
}

TEST_F(Reports, AFullUpdateDoesNotRepeatAnOldPowerState)
{
    own.set_power_state(PowerWorking);
    own.setAllChangeBits();
    report();
    EXPECT_EQ(known->energy.powerState, PowerWorking);
    known->set_power_state(PowerManualS3);
    own.setAllChangeBits();
    report();
    EXPECT_EQ(known->energy.powerState, PowerManualS3);
}

TEST_F(Reports, AnAdapterKeepsItsHeartbeatStatusUntilItsAddressChanges)
{
    known->adapters = own.adapters = {adapter("eth0", "10.0.0.1"), adapter("eth1", "10.0.1.1")};
    for (QvAdapter& one : known->adapters)
        one.setAdapterHeartbeatStatusValue(HB_DOWN);
    own.adapters[0].heartbeatStatus = HB_UP;
    own.adapters[1].ipv4.address = "10.0.1.2";
    ASSERT_TRUE(decodeAdapterList(*known, encodeAdapterList(own)));
    ASSERT_EQ(known->adapters.size(), 2U);
    EXPECT_EQ(known->adapters[0].heartbeatStatus, HB_DOWN);
    EXPECT_EQ(known->adapters[0].connectionStatus, QvAdapter::NotConnected);
    EXPECT_EQ(known->adapters[1].heartbeatStatus, HB_UNKNOWN);
}

TEST_F(Reports, AnUnknownGroupIsPassedOverWithoutMakingRecords)
{
    const RouteFlag flag{QV_XactRegMgr, QV_XactResd, ForwardStartdInfoTransaction};
    own.set_startd_running(1);
    datum record;
    ReportStream(record, flag)
        .sendRecord("unknown", "stranger.x", own, "", known->group->name, known->name, own, "", "END");
    std::vector<const QvMachine*> seen;
    const auto decode = [&](QvMachine& machine, QvStream& stream) {
        seen.push_back(&machine);
        return machine.route(stream);
    };
    EXPECT_TRUE(readForwardedRecord(record, flag, decode, [](QvMachineGroup&) {}));
    EXPECT_THAT(seen, testing::ElementsAre(known));
    EXPECT_FALSE(QvMachine::find("stranger.x"));
}

} // namespace
