// Which nodes may change their power state, and what becomes of them.
#include "resmgr/power/PowerSwitch.h"

#include "resmgr/ResMgrDaemon.h"
#include "resmgr/power/BusyNodes.h"
#include "resmgr/power/PowerTransactions.h"

#include <unordered_map>

namespace resmgr {

const char* getReason(Refusal refusal)
{
    switch (refusal) {
    case Refusal::RunningJobs:
        return "has running jobs";
    case Refusal::StandbyByPolicy:
        return "in the standby state (by policy)";
    case Refusal::StandbyByCommand:
        return "in the standby state (by command)";
    case Refusal::Suspending:
        return "in the pending state (working to standby)";
    case Refusal::Waking:
        return "in the pending state (standby to working)";
    case Refusal::Working:
        return "in the working state";
    case Refusal::ErrorState:
        return "in the error state (need to reboot)";
    case Refusal::StartdDown:
        return "Corval_startd is down";
    case Refusal::PoweredOff:
        return "in the power off state";
    case Refusal::TooManySuspends:
        return "too many suspend times";
    default:
        return "in the unknown state";
    }
}

Refusal checkNodeState(PowerOperation operation, PowerStates state)
{
    const bool suspends = operation == POWER_SUSPEND;
    switch (state) {
    case PowerWorking:
        return suspends ? Refusal::None : Refusal::Working;
    case PowerAutoS3:
        return suspends ? Refusal::StandbyByPolicy : Refusal::None;
    case PowerManualS3:
        return suspends ? Refusal::StandbyByCommand : Refusal::None;
    case PowerStateW2S:
        return Refusal::Suspending;
    case PowerStateS2W:
        return Refusal::Waking;
    case PowerError:
        return Refusal::ErrorState;
    case PowerOff:
        return Refusal::PoweredOff;
    default:
        return Refusal::UnknownState;
    }
}

Machines groupMembers()
{
    Machines machines;
    for (const QvMachineGroup* const group : QvMachineGroup::all())
        for (QvMachine* const machine : group->memberMachines())
            machines.push_back(machine);
    return machines;
}

Strings namesOf(const Machines& machines)
{
    Strings names;
    for (const QvMachine* const machine : machines)
        names.push_back(machine->name);
    return names;
}

void chg_power_state(const Machines& machines, PowerStates state)
{
    for (QvMachine* const machine : machines) {
        dprintfx(Debug::Progress, "%s: succ nodes: [%d] %s, %p\n", __func__, state, machine->name.c_str(),
                 static_cast<void*>(machine));
        const MachineWriteLock hold(*machine);
        machine->set_power_state(state);
        if (!EnergyCapping::EnergyCappingOn())
            continue;
        if (isSuspended(state))
            theResMgr().energy.capping.addToS3List(machine->name);
        else if (state == PowerWorking)
            theResMgr().energy.capping.removeFromS3List(machine->name);
    }
}

Machines chk_wakeup_timeout(const Machines& machines)
{
    const int wait = settings().energy.powerCommandWait;
    dprintfx(Debug::Progress, "zanvil wait time is set to %d\n", wait);
    const auto isWorking = [](const QvMachine* machine) {
        const MachineReadLock hold(*machine);
        return machine->energy.powerState == PowerWorking;
    };

    Machines asleep = wait > 0 ? machines : Machines();
    std::erase_if(asleep, isWorking);
    for (int waited = 0; waited < wait && !asleep.empty(); ++waited) {
        Thread::sleep(Second);
        std::erase_if(asleep, isWorking);
    }
    for (const QvMachine* const machine : asleep)
        dprintfx(Debug::Progress, "[EA]: node %s was not recovered after %d s.\n", machine->name.c_str(), wait);
    if (asleep.empty())
        dprintfx(Debug::Progress, "[EA]: All node were recovered.\n");
    return asleep;
}

PowerSwitch::PowerSwitch(PowerOperation operation, const char* operationName, Tracing tracing)
    : _operation(operation), _operationName(operationName), _tracing(tracing), _busy(nodesWithRunningJobs())
{}

bool PowerSwitch::hasRunningJob(const QvMachine& machine) const
{
    const bool busy = _busy.contains(machine.name);
    dprintfx(Debug::Progress, "%s: rc = %d\n", __func__, int{busy});
    return busy;
}

// The caller has asked hasRunningJob already, and traced the answer.
Refusal PowerSwitch::offer(QvMachine& machine, Refusal limit)
{
    const PowerStates state = machine.energy.powerState;
    const bool startdIsDown = machine.startd.state == QvMachine::Down && state == PowerWorking;
    const bool keptAwake = _operation == POWER_SUSPEND && _busy.contains(machine.name);
    Refusal refusal = keptAwake ? Refusal::RunningJobs : startdIsDown ? Refusal::StartdDown : limit;
    const bool judgesState = refusal == Refusal::None;
    if (judgesState) {
        if (_tracing != Untraced)
            dprintfx(Debug::Progress, "%s: %s is in %d state\n", _operationName, machine.name.c_str(), state);
        refusal = checkNodeState(_operation, state);
    }
    if (refusal != Refusal::None) {
        if (_tracing == EveryRefusal || (_tracing == StateRefusals && judgesState))
            dprintfx(Debug::Progress, "[EA]: Can not change power state on %s: %s\n", machine.name.c_str(),
                     getReason(refusal));
        return refusal;
    }
    _nodes.push_back({&machine, state});
    machine.set_power_state(underWay());
    return Refusal::None;
}

void PowerSwitch::restore()
{
    for (const Node& node : _nodes) {
        const MachineWriteLock hold(*node.machine);
        node.machine->set_power_state(node.before);
    }
}

void PowerSwitch::cancel()
{
    restore();
    _nodes.clear();
}

bool PowerSwitch::run(std::optional<DebugFlags> failureFlag)
{
    reportPowerStates(names(), underWay());
    const PowerResult result = theResMgr().power.command().ChangePowerState(names(), _operation);

    if (result.zanvil_failed) {
        if (failureFlag)
            dprintfx(*failureFlag, "[EA]: Failed to call zanvil: %s.\n", result.zanvil_failed->c_str());
        restore();
        std::vector<PowerStates> states;
        for (Node& node : _nodes) {
            node.failure = result.zanvil_failed;
            states.push_back(node.before);
        }
        dprintfx(Debug::Progress, "%s: Update CM with the nodes' previous state as calling zanvil failed.\n",
                 _operationName);
        reportPowerStates(names(), states);
        return false;
    }
    // In the order of the names, as the command's results are.
    std::unordered_map<string, Node*> byName;
    for (Node& node : _nodes)
        byName.emplace(node.machine->name, &node);
    for (const auto& [name, message] : result.messages) {
        const auto node = byName.find(name);
        if (node == byName.end())
            continue;
        dprintfx(Debug::Progress, "%s: can't change power state due to %s\n", name.c_str(), message.c_str());
        node->second->failure = message;
        chg_power_state({node->second->machine}, PowerError);
    }
    return true;
}

Machines PowerSwitch::recordSuspension(PowerStates state)
{
    Machines suspended = switched();
    chg_power_state(suspended, state);
    return suspended;
}

void PowerSwitch::reportSuspension(PowerStates state) const
{
    std::vector<PowerStates> states;
    for (const Node& node : _nodes)
        states.push_back(node.failure ? PowerError : state);
    dprintfx(Debug::Progress, "%s: Update CM with the nodes' latest power states suspend/error.\n", _operationName);
    reportPowerStates(names(), states);
}

// The woken nodes are not reported here: their own report does that.
Machines PowerSwitch::awaitWaking(const Machines& others)
{
    Machines awaited = switched();
    awaited.insert(awaited.end(), others.begin(), others.end());
    const Machines late = chk_wakeup_timeout(awaited);

    std::unordered_set<QvMachine*> asleep(late.begin(), late.end());
    Strings failed;
    for (Node& node : _nodes) {
        if (asleep.erase(node.machine)) {
            node.failure = "Failed to resume.";
            chg_power_state({node.machine}, PowerError);
        }
        if (node.failure)
            failed.push_back(node.machine->name);
    }
    if (!failed.empty()) {
        dprintfx(Debug::Progress, "%s: Update CM with the nodes' latest power states PowerError.\n", _operationName);
        reportPowerStates(failed, PowerError);
    }
    return {asleep.begin(), asleep.end()};
}

Machines PowerSwitch::switched() const
{
    Machines machines;
    for (const Node& node : _nodes)
        if (!node.failure)
            machines.push_back(node.machine);
    return machines;
}

std::map<string, string> PowerSwitch::failures() const
{
    std::map<string, string> messages;
    for (const Node& node : _nodes)
        if (node.failure)
            messages[node.machine->name] = *node.failure;
    return messages;
}

Strings PowerSwitch::names() const
{
    Strings all;
    for (const Node& node : _nodes)
        all.push_back(node.machine->name);
    return all;
}

} // namespace resmgr
