// What a recorded power state does to the nodes that energy capping charges as suspended.
#include "config/Settings.h"
#include "resmgr/ResMgrDaemon.h"
#include "resmgr/power/PowerSwitch.h"
#include "tests/unit/resmgr/power/FakePowerCommand.h"
#include "tests/unit/support/LocalTime.h"
#include "tests/unit/support/Printed.h"
#include "tests/unit/support/TemporaryDirectory.h"

#include <gmock/gmock.h>

using namespace resmgr;

namespace {

// One kilowatt-hour in joules: 1000 W for 3600 s.
constexpr double Kwh = 3600000;

// The first call creates the daemon and later ones do nothing, so each test can ask for it
// whatever runs before. It is never destroyed and is shared by the tests of this process, so
// settings changed for it have to be put back.
void makeDaemon()
{
    [[maybe_unused]] static const auto* const daemon = new ResMgrDaemon();
}

// The suspend routine says in its own words why a node stays as it is; a request traces only what the state decides.
TEST(PowerSwitch, TracesTheRefusalsOfItsTracing)
{
    makeDaemon();
    const std::vector<std::string> byPolicy = {
        "op: n1 is in 2 state\n", "[EA]: Can not change power state on n1: in the standby state (by policy)\n"};
    const std::vector<std::string> down = {"[EA]: Can not change power state on n1: Corval_startd is down\n"};
    // Two refusals under each of the three ways of tracing. The refusal returned is the same
    // throughout; only the trace differs. StateRefusals still traces the standby state, which the
    // power state decides, but not the startd that is down.
    const struct {
        PowerSwitch::Tracing tracing;
        PowerStates state;
        const char* startd;
        Refusal refusal;
        std::vector<std::string> traced;
    } cases[] = {
        {PowerSwitch::EveryRefusal, PowerAutoS3, "Idle", Refusal::StandbyByPolicy, byPolicy},
        {PowerSwitch::EveryRefusal, PowerWorking, "Down", Refusal::StartdDown, down},
        {PowerSwitch::StateRefusals, PowerAutoS3, "Idle", Refusal::StandbyByPolicy, byPolicy},
        {PowerSwitch::StateRefusals, PowerWorking, "Down", Refusal::StartdDown, {}},
        {PowerSwitch::Untraced, PowerAutoS3, "Idle", Refusal::StandbyByPolicy, {}},
        {PowerSwitch::Untraced, PowerWorking, "Down", Refusal::StartdDown, {}},
    };
    for (const auto& [tracing, state, startd, refusal, traced] : cases) {
        QvMachine node;
        node.name = "n1";
        node.startd.state = startd;
        node.set_power_state(state);
        PowerSwitch nodes(POWER_SUSPEND, "op", tracing);
        const auto trace = callsLoggedBy(Debug::Progress, [&] {
            // A node is offered while its write lock is held, as everywhere in these tests.
            const MachineWriteLock hold(node);
            EXPECT_EQ(nodes.offer(node), refusal);
        });
        EXPECT_EQ(trace, traced) << tracing << " " << startd;
    }
}

// What it tells the central manager is told in the name of the operation that switches the nodes.
TEST(PowerSwitch, TellsEachOutcomeInTheNameOfItsOperation)
{
    makeDaemon();
    // The three outcomes are a command that fails without naming a node, one that succeeds, and
    // one that fails but names the node it could not wake. In the last case the failure is the
    // node's own, so the operation goes on and reports PowerError.
    const struct {
        const char* script;
        PowerOperation operation;
        PowerStates before;
        std::vector<std::string> told;
    } cases[] = {
        {"exit 1",
         POWER_SUSPEND,
         PowerWorking,
         {"[EA]: Failed to call zanvil: zanvil failed with exit status 1.\n",
          "switchPowerState: Update CM with the nodes' previous state as calling zanvil failed.\n"}},
        {"exit 0",
         POWER_SUSPEND,
         PowerWorking,
         {"switchPowerState: Update CM with the nodes' latest power states suspend/error.\n"}},
        {"echo 'n1: Error: no answer'; exit 1",
         POWER_WAKE,
         PowerAutoS3,
         {"switchPowerState: Update CM with the nodes' latest power states PowerError.\n"}},
    };
    for (const auto& [script, operation, before, told] : cases) {
        const FakePowerCommand command(script);
        QvMachine node;
        node.name = "n1";
        node.startd.state = "Idle";
        node.set_power_state(before);
        PowerSwitch nodes(operation, "switchPowerState", PowerSwitch::Untraced);
        const auto trace = callsLoggedBy(Debug::Progress, [&] {
            {
                // The block ends the lock before the command runs. Only offering the node needs it
                // here.
                const MachineWriteLock hold(node);
                ASSERT_EQ(nodes.offer(node), Refusal::None);
            }
            // False means that the command failed as a whole. The previous state has then been
            // told already, and nothing may be recorded or reported after it.
            if (!nodes.run(Debug::Progress))
                return;
            // Suspending and waking end differently: a suspension is recorded and then reported by
            // the caller, while waking is awaited and tells its own outcome.
            if (operation == POWER_SUSPEND) {
                nodes.recordSuspension(PowerAutoS3);
                nodes.reportSuspension(PowerAutoS3);
            } else {
                nodes.awaitWaking();
            }
        });
        std::vector<std::string> updates;
        // Keeps only what is told to the central manager and the failed call, so that other
        // progress lines do not matter.
        std::ranges::copy_if(trace, std::back_inserter(updates), [](const std::string& line) {
            return line.find("Update CM") != std::string::npos || line.starts_with("[EA]: Failed to call");
        });
        EXPECT_EQ(updates, told) << script;
    }
}

// The nodes that the command could not switch are told in the order of their names, whatever the order offered.
TEST(PowerSwitch, TellsTheFailedNodesByName)
{
    makeDaemon();
    const FakePowerCommand command("echo 'n1: Error: no answer'; echo 'n2: Error: no power'; exit 1");
    QvMachine nodes[2];
    PowerSwitch waking(POWER_WAKE, "op", PowerSwitch::Untraced);
    // The nodes are offered in the opposite order to that expected below. The digit in the name
    // picks the element: n2 is nodes[1].
    for (const char* name : {"n2", "n1"}) {
        QvMachine& node = nodes[name[1] - '1'];
        node.name = name;
        node.startd.state = "Idle";
        node.set_power_state(PowerAutoS3);
        const MachineWriteLock hold(node);
        ASSERT_EQ(waking.offer(node), Refusal::None);
    }
    std::vector<std::string> failed;
    // The run is true although the command exits with 1 and neither node was switched, because
    // each failure is put down to a node by name.
    for (const std::string& line : callsLoggedBy(Debug::Progress, [&] { EXPECT_TRUE(waking.run(std::nullopt)); }))
        if (line.find("can't change") != std::string::npos)
            failed.push_back(line);
    EXPECT_EQ(failed, (std::vector<std::string>{"n1: can't change power state due to Error: no answer\n",
                                                "n2: can't change power state due to Error: no power\n"}));
}

// A suspended node uses 1 kWh a minute; nothing else is charged.
TEST(PowerStateChange, ANodeIsChargedAsSuspendedUntilItIsRecordedWorking)
{
    makeDaemon();
    const TemporaryDirectory directory;
    Settings given;
    given.spool = directory.path();
    given.energy.cappingThreshold = 1000;
    given.energy.logFile = directory / "log";
    // In watts: over 60 seconds this adds up to exactly one kilowatt-hour, so the results below
    // count the minutes spent suspended.
    given.energy.s3NodePower = Kwh / 60;
    Settings::install(given);
    EnergyCapping& capping = theResMgr().energy.capping;
    time_t now = at("2026-03-03 10:00");
    capping.configure(now);

    QvMachine node;
    node.name = "n1";
    // Records the state first and then lets a minute pass, so that the minute is charged under the
    // new state. The clock is shared by the calls and the energy adds up: one minute suspended
    // gives 1, a minute working leaves it at 1, and a minute in the other suspended state makes it
    // 2.
    const auto weekAfterACycleIn = [&](PowerStates state) {
        chg_power_state({&node}, state);
        capping.capping_monitor(now += 60);
        return capping.statistics()->ac / Kwh;
    };
    EXPECT_EQ(weekAfterACycleIn(PowerAutoS3), 1);
    EXPECT_EQ(weekAfterACycleIn(PowerWorking), 1);
    EXPECT_EQ(weekAfterACycleIn(PowerManualS3), 2);

    // The settings and the daemon outlive this test, but its directory is only for this test.
    // Going back to the defaults and configuring again keeps the capping from using a log file
    // there.
    Settings::install(Settings());
    capping.configure(now);
}

} // namespace
