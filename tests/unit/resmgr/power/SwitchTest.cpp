// What a recorded power state does to the nodes that energy capping charges as suspended.
#include "config/Settings.h"
#include "resmgr/ResMgrDaemon.h"
#include "resmgr/power/PowerSwitch.h"
#include "tests/unit/support/LocalTime.h"
#include "tests/unit/support/Printed.h"
#include "tests/unit/support/TemporaryDirectory.h"

#include <gmock/gmock.h>

using namespace resmgr;
using testing::ElementsAre;

namespace {

constexpr double Kwh = 3600000;

void makeDaemon()
{
    [[maybe_unused]] static const auto* const daemon = new ResMgrDaemon();
}

// The suspend routine says in its own words why a node stays as it is.
TEST(PowerSwitch, TracesARefusalOnlyInTheNameOfACallerThatGivesOne)
{
    makeDaemon();
    QvMachine node;
    node.name = "n1";
    node.set_power_state(PowerAutoS3);
    for (const char* caller : {"PowerPolicyThread", static_cast<const char*>(nullptr)}) {
        PowerSwitch nodes(POWER_SUSPEND);
        const auto trace = callsLoggedBy(Debug::Progress, [&] {
            const MachineWriteLock hold(node);
            EXPECT_EQ(nodes.offer(node, caller), Refusal::StandbyByPolicy);
        });
        if (caller)
            EXPECT_THAT(trace,
                        ElementsAre("PowerPolicyThread: n1 is in 2 state\n",
                                    "[EA]: Can not change power state on n1: in the standby state (by policy)\n"));
        else
            EXPECT_THAT(trace, ElementsAre());
    }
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
    given.energy.s3NodePower = Kwh / 60;
    Settings::install(given);
    EnergyCapping& capping = theResMgr().energy.capping;
    time_t now = at("2026-03-03 10:00");
    capping.configure(now);

    QvMachine node;
    node.name = "n1";
    const auto weekAfterACycleIn = [&](PowerStates state) {
        chg_power_state({&node}, state);
        capping.capping_monitor(now += 60);
        return capping.statistics()->ac / Kwh;
    };
    EXPECT_EQ(weekAfterACycleIn(PowerAutoS3), 1);
    EXPECT_EQ(weekAfterACycleIn(PowerWorking), 1);
    EXPECT_EQ(weekAfterACycleIn(PowerManualS3), 2);

    Settings::install(Settings());
    capping.configure(now);
}

} // namespace
