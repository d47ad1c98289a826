// What silence does to startds, schedds and region managers. The daemon is only constructed: nothing is sent.
#include "cluster/Reports.h"
#include "fwork/RASModule.h"
#include "resmgr/ResMgrDaemon.h"
#include "tests/unit/support/TemporaryDirectory.h"

#include <gmock/gmock.h>

using namespace resmgr;
using testing::IsSupersetOf;

namespace {

// Silence is simulated: reports are stamped `Then`, and `monitor_machines()` is told that it is
// `Now`, so nothing waits for the clock. Stanzas create the machines in the one cluster of the
// process; a startd then reports directly through `report()` or by way of a region manager through
// `reportThrough()`, after `activate()` has put that manager in charge. What a pass did is read
// from the machines' flags and from the RAS log. Cluster, daemon and log are shared by the tests
// of the suite, so their machine names differ and log records are looked for among others.
constexpr int Interval = 300;

class Monitoring : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The pointer is static and never deleted, so the daemon lives as long as the process and
        // its destructor does not run under the tests.
        [[maybe_unused]] static const auto* const daemon = new ResMgrDaemon();
        Settings given;
        given.rasDirectory = rasDirectory.path();
        // The directory has to be in the installed settings before the RAS module is configured,
        // which is given a bare file name.
        Settings::install(given);
        RASModule::getDefRASModule().configure("RM.RAS");
    }

    // The event, node and message of every record so far.
    static std::vector<Strings> rasRecords()
    {
        std::vector<Strings> records;
        for (const string& line : linesOf(rasDirectory.read("RM.RAS"))) {
            const Strings fields = split(line, "|");
            // `at()` throws on a record with too few fields, so a malformed line fails the test
            // instead of being read beyond its end.
            records.push_back({fields.at(2), fields.at(3), fields.at(6)});
        }
        return records;
    }

    static Strings startdDownRecord(const char* name)
    {
        // The record carries the machine's own `name`, which need not be spelled as in the stanza,
        // so it is looked up.
        const string& full = machine(name).name;
        return {"QV001001", full, "Corval_startd on machine " + full + " is down."};
    }

    // Records are never freed, so every test has machines of its own.
    static void configure(const char* stanzas)
    {
        QvCluster::this_cluster().configure(Administration::parse(parseStanzas(stanzas, "test")));
    }

    // The result of `find()` is dereferenced unchecked: a test has to configure a machine before
    // it asks for it.
    static ResMgrMachine& machine(const char* name) { return *ResMgrMachine::find(name); }
    static bool isUp(const char* name) { return machine(name).has(QvMachine::StartdUp); }

    static Ref<QvMachine> startd(const char* state = "Idle")
    {
        const Ref<QvMachine> reported = makeRef<QvMachine>();
        reported->startd.state = state;
        // One adapter has an address and the next has none, because a lost region marks only the
        // heartbeat of the first kind.
        reported->adapters.emplace_back().ipv4 = {"10.0.0.1", "255.0.0.0"};
        reported->adapters.emplace_back();
        // With all change bits set the encoded update holds the whole startd, not just what
        // changed.
        reported->setAllChangeBits();
        return reported;
    }

    static void report(const char* name, const char* state = "Idle")
    {
        ASSERT_TRUE(machine(name).startdInfo(encodeStartdUpdate(*startd(state), QV_XactResd)));
        // The stamp is set after the update was taken in, so that the silence counts from `Then`
        // whatever the update left there.
        machine(name).timeStamp = Then;
    }

    static void reportThrough(const char* manager, const char* name, time_t when)
    {
        constexpr RouteFlag Forwarded{QV_XactRegMgr, QV_XactResd, ForwardStartdInfoTransaction};
        datum record;
        ReportStream(record, Forwarded).sendRecord(*startd());
        // The constant view of `record` selects the stream that reads, where the line above used
        // the one that writes.
        ReportStream stream(std::as_const(record), Forwarded);
        ASSERT_TRUE(machine(name).forwardedStartdInfo(stream, machine(manager)));
        machine(name).timeStamp = when;
    }

    static QvRegion& activate(const char* manager, time_t when)
    {
        QvRegion& region = *QvCluster::this_cluster().getRegion(machine(manager).getMyRegion());
        theResMgr().regionManagers.notify(machine(manager), region, QvRegion());
        // This stamp is the manager's own sign of life, apart from the `timeStamp` of its startd.
        // A manager activated at `Then` is silent by `Now`.
        machine(manager).regionManagerTimeStamp = when;
        return region;
    }

    static inline TemporaryDirectory rasDirectory;
    static constexpr time_t Then = 1000;
    // 1000 + 300 + 1 = 1301: the silence is then 301 seconds, just over the interval, while at
    // `Now - 1` it is exactly 300 and still allowed.
    static constexpr time_t Now = Then + Interval + 1;
};

TEST_F(Monitoring, AStartdIsDownAfterMoreThanOneIntervalUnlessItSleeps)
{
    configure("silent: machine\nasleep: machine\n");
    report("silent");
    report("asleep");
    machine("asleep").energy.powerState = PowerAutoS3;
    // The flags are set by hand so that the pass has a schedd to take down together with the
    // startd.
    machine("silent").flags |= QvMachine::Connected | QvMachine::ScheddUp;

    monitor_machines(Interval, Now - 1);
    EXPECT_TRUE(isUp("silent"));
    monitor_machines(Interval, Now);
    EXPECT_EQ(machine("silent").startd.state, "Down");
    EXPECT_FALSE(isUp("silent") || machine("silent").has(QvMachine::ScheddUp));
    EXPECT_TRUE(isUp("asleep"));

    // A suspended node is expected to fall silent, so even a report of "Down" leaves it "Idle".
    // With the power state unknown the same report takes it down.
    report("asleep", "Down");
    EXPECT_EQ(machine("asleep").startd.state, "Idle");
    machine("asleep").energy.powerState = PowerUnknown;
    report("asleep", "Down");
    EXPECT_FALSE(isUp("asleep"));
}

TEST_F(Monitoring, AnUndecodableFirstUpdateIsDropped)
{
    configure("garbled: machine\n");
    EXPECT_FALSE(machine("garbled").startdInfo(datum("\x80\0\0\1x", 5)));
    // The flag must stay clear, so that the machine still counts as one that has not reported.
    EXPECT_FALSE(machine("garbled").has(QvMachine::StartdReported));
}

TEST_F(Monitoring, AnActiveRegionManagerTakesItsWholeRegionDown)
{
    configure(
        "a1: machine\nregion = a\na2: machine\nregion = a\na: region\nregion_mgr_list = a1\n"
        "b1: machine\nregion = b\nb2: machine\nregion = b\nb3: machine\nregion = b\nb: region\nregion_mgr_list = b1\n");
    // Manager a1 is silent and b1 is not, so region a is lost as a whole while the startds of
    // region b are judged one by one.
    const QvRegion& lost = activate("a1", Then);
    activate("b1", Now);
    // Startd a2 has just reported and still goes down with its manager. Of the two silent ones in
    // region b, b2 goes down and b3 stays up because it is suspended.
    reportThrough("a1", "a2", Now);
    reportThrough("b1", "b2", Then);
    reportThrough("b1", "b3", Then);
    machine("b3").energy.powerState = PowerManualS3;

    monitor_machines(Interval, Now);
    EXPECT_EQ(lost.get_activeRegMgr(), "None");
    EXPECT_FALSE(isUp("a2"));
    // `HB_REGION_DOWN` tells a startd lost with its manager from one that was silent itself, such
    // as b2, whose heartbeat is merely unknown.
    EXPECT_EQ(machine("a2").adapters[0].heartbeatStatus, HB_REGION_DOWN);
    EXPECT_EQ(machine("a2").adapters[1].heartbeatStatus, HB_UNKNOWN) << "it has no address";
    EXPECT_FALSE(isUp("b2"));
    EXPECT_EQ(machine("b2").adapters[0].heartbeatStatus, HB_UNKNOWN);
    EXPECT_TRUE(isUp("b3"));
    const string& a1 = machine("a1").name;
    EXPECT_THAT(
        rasRecords(),
        IsSupersetOf({Strings{"QV001003", a1,
                              "Region manager " + a1 +
                                  " is down, marking all the machines reported by this region manager as down."},
                      startdDownRecord("a2"), startdDownRecord("b2")}));

    // A lost manager is no longer confirmed and has to be activated again. That also clears the
    // mark on the adapters of its region.
    EXPECT_FALSE(theResMgr().regionManagers.confirm(machine("a1")));
    activate("a1", Now);
    EXPECT_TRUE(theResMgr().regionManagers.confirm(machine("a1")));
    EXPECT_EQ(machine("a2").adapters[0].heartbeatStatus, HB_UNKNOWN);
}

TEST_F(Monitoring, AReplacedRegionManagerTakesDownOnlyWhatIsSilent)
{
    // The default stanza puts c1 to c5 into region c, since none of them names a region.
    configure("default: machine\nregion = c\nc1: machine\nc2: machine\nc3: machine\nc4: machine\nc5: machine\n"
              "c: region\nregion_mgr_list = c1 c2\n");
    activate("c1", Then);
    for (const char* const name : {"c3", "c5"})
        reportThrough("c1", name, Then);
    reportThrough("c1", "c4", Now);
    // From here c2 is in charge. Behind c1 are left the silent c3 and the recent c4, while c5
    // moves to c2 with its next report.
    const QvRegion& region = activate("c2", Now);
    reportThrough("c2", "c5", Now);
    EXPECT_FALSE(theResMgr().regionManagers.confirm(machine("c1")));
    // The old manager is made silent for the pass. As it is not the active one, it takes down only
    // c3, and region c keeps c2.
    machine("c1").regionManagerTimeStamp = Then;

    monitor_machines(Interval, Now);
    EXPECT_EQ(region.get_activeRegMgr(), machine("c2").name);
    EXPECT_FALSE(isUp("c3"));
    EXPECT_TRUE(isUp("c4") && isUp("c5"));
    const string& c1 = machine("c1").name;
    EXPECT_THAT(rasRecords(), IsSupersetOf({Strings{"QV001003", c1,
                                                    "Region manager " + c1 +
                                                        " is down, marking some already down startd daemons in this "
                                                        "region manager as down."},
                                            startdDownRecord("c3")}));

    // Now the active manager is silent, so c5, which last reported through it, goes down although
    // its own stamp is `Now`.
    machine("c2").regionManagerTimeStamp = Then;
    monitor_machines(Interval, Now);
    EXPECT_TRUE(isUp("c4")) << "it never reported through c2";
    EXPECT_FALSE(isUp("c5"));
}

TEST(ForwardingPace, WaitsForATickWithoutAnUpdateBeforeIt)
{
    ForwardingPace pace;
    for (int tick = 0; tick < 3; ++tick) {
        // An update before each tick puts forwarding off, three times in a row here. The first
        // tick without one fires, and the one after it has nothing to send.
        pace.noteUpdate();
        EXPECT_FALSE(pace.tick());
    }
    EXPECT_TRUE(pace.tick());
    EXPECT_FALSE(pace.tick());
    // A change, unlike an update, does not ask for a quiet tick: the next tick fires at once.
    pace.noteChange();
    EXPECT_TRUE(pace.tick());
}

} // namespace
