// Startd updates, what is forwarded of them and when, and the batches of verification requests.
#include "cluster/Reports.h"
#include "regmgr/StartdMonitor.h"

#include <gmock/gmock.h>

namespace regmgr {
namespace {

using Update = RegMgrMachine::Update;

// One machine is held as three daemons hold it: `startd` encodes updates, `machine` takes them in,
// and `forward()` writes what `machine` has to pass on into a record and decodes it into
// `manager`. The tests compare the two ends to see what was passed on and how often, so the order
// of `startdInfo()` and `forward()` calls is what they vary. The tests of the pace and of the
// request batches need no fixture: they drive one object by its ticks or by seconds given as
// arguments.
class StartdTest : public testing::Test {
protected:
    StartdTest()
    {
        QvMachine::useForTable();
        MachineSettings config;
        // The running test's name keeps the machines and groups of different tests apart in one
        // process. It can be asked for here because gtest constructs the fixture while its test is
        // the current one.
        config.group = machine.name = testing::UnitTest::GetInstance()->current_test_info()->name();
        machine.configure(config, true);
        startd.startd.state = "Idle";
        startd.hardware.cpus = 4;
    }

    datum update() { return encodeStartdUpdate(startd, QV_XactRegMgr); }

    // The number of machines in the next forwarded record, which are decoded into `manager`.
    int forward()
    {
        constexpr RouteFlag Flag{QV_XactRegMgr, QV_XactResd, ForwardStartdInfoTransaction};
        ForwardedRecordWriter writer(Flag);
        writer.addGroup(*machine.group);
        int count = 0;
        // `++count` comes first, so a machine counts even if its decoding fails; it is at least 1
        // by then, so the result is that of the stream.
        const auto decode = [&](QvMachine&, QvStream& stream) { return ++count && stream.get(manager); };
        EXPECT_TRUE(readForwardedRecord(writer.finish().value(), Flag, decode, [](QvMachineGroup&) {}));
        return count;
    }

    // The same machine in three daemons.
    QvMachine startd;
    RegMgrMachine machine;
    QvMachine manager;
};

TEST_F(StartdTest, ADamagedFirstUpdateLeavesTheStartdUnheard)
{
    const datum whole = update();
    // Twelve bytes are not enough to begin with, while a loss of the last four lets most be read.
    // Neither may set `StartdUp` or leave something to forward.
    EXPECT_EQ(machine.startdInfo(datum(whole.dptr(), 12)), Update::Unreadable);
    EXPECT_EQ(machine.startdInfo(datum(whole.dptr(), whole.dsize() - 4)), Update::PartlyRead);
    EXPECT_FALSE(machine.has(QvMachine::StartdUp));
    EXPECT_EQ(forward(), 0);
    EXPECT_EQ(RegMgrMachine().startdInfo(whole), Update::Unreadable) << "a machine without a group";
}

TEST_F(StartdTest, EveryUpdateIsForwardedOnceAndRevivesAStartdThatWasDown)
{
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(machine.startdInfo(update()), Update::Applied);
        EXPECT_EQ(forward(), 1);
        EXPECT_EQ(forward(), 0);
    }
    EXPECT_EQ(manager.hardware.cpus, 4);

    machine.startd_down();
    forward();
    EXPECT_EQ(manager.startd.state, "Down");
    machine.startdInfo(update());
    forward();
    EXPECT_EQ(manager.startd.state, "Idle");
}

TEST_F(StartdTest, AnAdapterListIsTakenInOnceThoughItsMarkWaitsToBeForwarded)
{
    startd.refreshAdapterList = true;
    startd.setAllChangeBits();
    EXPECT_EQ(machine.startdInfo(update()), Update::AppliedWithAdapterList);
    // `startd` still carries the mark, yet the second update does not report a list again, and the
    // mark of the first is still there for `forward()`.
    EXPECT_EQ(machine.startdInfo(update()), Update::Applied);
    forward();
    EXPECT_TRUE(manager.refreshAdapterList);
}

TEST_F(StartdTest, EnergiesAreSummedUntilForwardedAndSentOnce)
{
    for (const double joules : {10.0, 32.0}) {
        startd.changes.update(QV_VarMachineACEnergy, startd.energy.ac, joules);
        machine.startdInfo(update());
    }
    manager.energy.powerState = PowerManualS3;
    manager.timeStamp = 7;
    forward();
    // With every change bit set again the energy could go out twice. It must stay 10 + 32 = 42,
    // neither added to nor overwritten.
    machine.setAllChangeBits();
    forward();
    EXPECT_EQ(manager.energy.ac, 42);
    EXPECT_EQ(manager.energy.powerState, PowerManualS3);
    EXPECT_EQ(manager.timeStamp, 7);
}

TEST(ForwardingPaceTest, WaitsForAQuietTickButNotForEver)
{
    // An update before a tick holds it back, twice here. The third tick has none before it and
    // fires, and the fourth finds nothing waiting.
    ForwardingPace patient(Minute);
    patient.noteUpdate();
    EXPECT_FALSE(patient.tick());
    patient.noteUpdate();
    EXPECT_FALSE(patient.tick());
    EXPECT_TRUE(patient.tick());
    EXPECT_FALSE(patient.tick());

    ForwardingPace hurried(20);
    hurried.noteUpdate();
    Thread::sleep(30);
    hurried.noteUpdate();
    EXPECT_TRUE(hurried.tick()) << "a later update does not restart the wait";
    EXPECT_FALSE(hurried.tick());
}

TEST(VerifyRequestsTest, BatchesAreMoreThanFourSecondsApart)
{
    // The wait runs from 100, the first call that finds a request: 104 is exactly four seconds on
    // and too early, 105 is due. The next batch counts from 105, so 109 is refused and 110 is not.
    VerifyRequests requests;
    EXPECT_FALSE(requests.takeDueBatch(10));
    for (const char* const startd : {"a", "b", "a"})
        requests.add(startd);
    EXPECT_FALSE(requests.takeDueBatch(100)) << "the first batch waits too";
    EXPECT_FALSE(requests.takeDueBatch(104));
    EXPECT_THAT(requests.takeDueBatch(105)->names(), testing::UnorderedElementsAre("a", "b"));

    requests.add("c");
    EXPECT_FALSE(requests.takeDueBatch(109));
    EXPECT_TRUE(requests.takeDueBatch(110));
    EXPECT_FALSE(requests.takeDueBatch(200));
    requests.add("d");
    // The call at 200 found nothing and started no new wait, so this request goes out at once,
    // long after the batch of 110.
    EXPECT_TRUE(requests.takeDueBatch(201));
}

} // namespace
} // namespace regmgr
