// Only a node that can be suspended has a known power state, and one that reports is working.
#include "resmgr/ReportedPower.h"

namespace resmgr {

namespace {

// These three states turn into unknown and the central manager is to be told. Any other state is
// kept with an empty verdict, so a node already at unknown causes no further message.
PowerVerdict judgeOrdinaryNode(QvMachine& machine)
{
    const PowerStates state = machine.energy.powerState;
    if (state != PowerError && state != PowerOff && state != PowerWorking)
        return {};
    machine.set_power_state(PowerUnknown);
    dprintfx(Debug::Progress, "Energy: set startd power state to init state(unknown), update cm later.\n");
    return {.tellCentralManager = true};
}

// A failed power command keeps the node out of use until its startd starts anew.
PowerVerdict judgeFailedNode(QvMachine& machine, bool startdRestarted)
{
    const char* const name = machine.name.c_str();
    const int startdUp = machine.flags & QvMachine::StartdUp;
    // Without a restart the power state stays at error, so each later update ends up here again
    // and sets the startd state to Down. The StartdUp flag is only logged, not cleared.
    if (!startdRestarted) {
        machine.set_startd_state(QvMachine::Down);
        dprintfx(Debug::Progress, "%s: Energy: Set startd down as the power state is error, flag=%d\n", name, startdUp);
        return {};
    }
    machine.set_power_state(PowerWorking);
    dprintfx(Debug::Progress, "%s: Energy: Set power state from error to working, flag=%d, update CM later.\n", name,
             startdUp);
    dprintfx(Debug::Progress, "Energy: add %s into policy check list.\n", name);
    return {.tellCentralManager = true, .needsPolicyCheck = true};
}

} // namespace

PowerVerdict judgeReportedPower(QvMachine& machine, PowerCircumstances circumstances)
{
    // The order of the cases matters: error is dealt with before the general part, which would
    // otherwise let it pass unchanged.
    if (!circumstances.canSuspend)
        return judgeOrdinaryNode(machine);
    const PowerStates reported = machine.energy.powerState;
    if (reported == PowerError)
        return judgeFailedNode(machine, circumstances.startdRestarted);

    PowerVerdict verdict;
    // PowerOff is corrected only on the first update. On a later one it is kept, and the verdict
    // stays empty.
    if (reported == PowerUnknown || (reported == PowerOff && circumstances.isFirstUpdate)) {
        machine.set_power_state(PowerWorking);
        verdict.tellCentralManager = true;
        dprintfx(Debug::Progress,
                 circumstances.isFirstUpdate
                     ? "Energy: set startd power state to working at the first update, update cm later.\n"
                     : "Energy: set startd power state from unknown to working as this node is S3 capable now.\n");
    }
    // Tests the state as it is now, not `reported`. A node that came in as unknown with policy
    // "all" has just become working, so it gets both flags.
    if (machine.energy.powerState == PowerWorking && machine.config.powerPolicy == "all") {
        dprintfx(Debug::Progress, "Energy: add %s with policy all into policy check list.\n", machine.name.c_str());
        verdict.needsPolicyCheck = true;
    }
    return verdict;
}

} // namespace resmgr
