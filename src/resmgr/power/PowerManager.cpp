// The start of power management, and the check that suspends idle nodes.
#include "resmgr/ResMgrDaemon.h"
#include "resmgr/power/PowerSwitch.h"
#include "resmgr/power/PowerTransactions.h"

namespace resmgr {

namespace {

// A node is not suspended for less than this many seconds of a window.
constexpr long ShortestStandby = 600;

// The suspend routine's name in its log lines.
constexpr const char* SwitchName = "switchPowerState";

long leastRemainderAtStart()
{
    const int seconds = environmentNumber("POWER_LAST_CHECK");
    return seconds >= 1 && seconds <= 3600 ? seconds : ShortestStandby;
}

PowerStates stateOfAnswer(const string& answer)
{
    return answer == "suspend" ? PowerManualS3
           : answer == "on"    ? PowerWorking
           : answer == "off"   ? PowerOff
                               : PowerError;
}

// Nodes that are found suspended are woken.
void SetPowerStates(const std::map<string, string>& answers)
{
    Strings nodes, suspended;
    std::vector<PowerStates> states;
    for (const auto& [node, answer] : answers) {
        QvMachine& machine = *QvMachine::get(node);
        const MachineWriteLock hold(machine);
        machine.set_power_state(states.emplace_back(stateOfAnswer(answer)));
        nodes.push_back(node);
        if (isSuspended(states.back()))
            suspended.push_back(node);
        dprintfx(Debug::Progress, "%s: %s: %s.\n", __func__, node.c_str(), answer.c_str());
    }
    if (!nodes.empty()) {
        dprintfx(Debug::Progress, "%s: Update CM with the nodes' latest power states.\n", __func__);
        reportPowerStates(nodes, states);
    }
    dprintfx(Debug::Progress, "%s: need wake up %zu nodes\n", __func__, suspended.size());
    if (!suspended.empty())
        theResMgr().queueResourceManager(makeRef<ChangePowerModeLocalTransaction>(std::move(suspended)));
    dprintfx(Debug::Progress, "%s: Energy: ends.\n", __func__);
}

// Queueing cannot fail.
void traceQueued(int index, const PowerPolicyObject& element)
{
    constexpr int Queued = 0;
    const PowerPolicyPhase phase = element.power_management_phase;
    dprintfx(Debug::Progress,
             phase == POWER_POLICY_LAST_START ? "%s: [%d][%p] laststrpobj = %p, rc = %d, last st_time = %s\n"
             : phase == POWER_POLICY_LAST_END ? "%s: [%d][%p] lastobj = %p, rc = %d, last st_time = %s\n"
                                              : "%s:[%d][%p] obj = %p, rc = %d, st_time = %s\n",
             "init_power_management", index, static_cast<const void*>(element.power_mgm),
             static_cast<const void*>(&element), Queued, NLS_Time_r(element.due).c_str());
}

} // namespace

long PowerManager::startDelay()
{
    return std::max(environmentNumber("POWERINIT"), 0) * 60L;
}

void PowerManager::start()
{
    if (!_s3_support) {
        dprintfx(Debug::Progress, "%s: Energy: S3 function is disabled on this cluster.\n", __func__);
        return;
    }
    Strings nodes = power_policies.nodes();
    nodes.insert(nodes.end(), policy_all_nodes.begin(), policy_all_nodes.end());
    if (nodes.empty() && !isEnhancedS3())
        return;
    if (!nodes.empty() && isEnhancedS3()) {
        dprintfx(Debug::Always, "WARN: both machine policy and new policy are configed, disable S3!\n");
        return;
    }
    dprintfx(Debug::Progress, "%s: Energy: S3 function is enabled on this cluster.\n", __func__);
    dprintfx(Debug::Progress, "zanvil wait time is set to %d\n", settings().energy.powerCommandWait);
    Thread::start([this, nodes, computeNodes = all_compute_nodes] { powerInitThread(nodes, computeNodes); },
                  Thread::Unlocked, "powerInitThread");
}

void PowerManager::powerInitThread(const Strings& policyNodes, const Strings& computeNodes)
{
    initPowerStates(policyNodes.empty() ? computeNodes : policyNodes);
    if (EnergyCapping::EnergyCappingOn())
        theResMgr().energy.capping.gatherS3List();
    if (policyNodes.empty())
        return;
    Thread::sleep(startDelay() * Second);
    init_power_management();
    _pm_chk_timer.update_interval(Minute);
}

void PowerManager::initPowerStates(const Strings& nodes)
{
    dprintfx(Debug::Progress, "%s: Energy: begins.\n", __func__);
    const PowerResult result = nodes.empty() ? PowerResult() : _command.GetPowerState(nodes, __func__);
    if (!result.zanvil_failed) {
        SetPowerStates(result.messages);
    } else {
        dprintfx(Debug::Always, "%s: Energy: Failed to get power states from compute nodes due to %s.\n", __func__,
                 result.zanvil_failed->c_str());
        dprintfx(Debug::Always, "%s: Energy: Disable S3 function on this cluster.\n", __func__);
        _s3_support = false;
    }
    dprintfx(Debug::Progress, "%s: Energy: ends.\n", __func__);
}

// A policy without nodes is scheduled too: a reconfiguration may give it some again.
void PowerManager::init_power_management()
{
    const time_t now = time(nullptr);
    int index = 0;
    for (PowerPolicyManager* const policy : power_policies.policies()) {
        if (!policy->byReconfig)
            for (const PowerPolicyObject& element : firstElements(*policy, now, leastRemainderAtStart())) {
                policy_queue.enqueue(element);
                traceQueued(index, element);
            }
        ++index;
    }
    dprintfx(Debug::Progress, "%s: queue size = %zu\n", __func__, policy_queue.size());
    policy_queue.printqueue();
}

void PowerManager::addNodePolicyChkList(const string& node)
{
    const WriteLock hold(power_lock, "power_lock");
    policy_chk_nodes.insert(node);
}

void PowerManager::jobLeft(Strings nodes)
{
    std::erase_if(nodes, [this](const string& node) {
        const QvMachine* const machine = QvMachine::find(node);
        return !machine || !S3Capable(*machine);
    });
    if (!isEnhancedS3() && !nodes.empty())
        Thread::start([this, nodes = std::move(nodes)] { switchPowerState(nodes); }, Thread::Unlocked,
                      "switchPowerState");
}

void PowerManager::check_power_policy()
{
    dprintfx(Debug::Progress, "%s begins.\n", __func__);
    WriteLock hold(power_lock, "power_lock");
    const Strings nodes(policy_chk_nodes.begin(), policy_chk_nodes.end());
    policy_chk_nodes.clear();
    hold.release();

    dprintfx(Debug::Progress, "%s: Energy: try to suspend node list with size = %zu.\n", __func__, nodes.size());
    if (!nodes.empty())
        switchPowerState(nodes);
    dprintfx(Debug::Progress, "%s ends.\n", __func__);
}

void PowerManager::switchPowerState(const Strings& nodes)
{
    dprintfx(Debug::Progress, "%s: [EA]: begins.\n", SwitchName);
    const time_t now = time(nullptr);
    PowerSwitch idle(POWER_SUSPEND, SwitchName, PowerSwitch::Untraced);
    int index = 0;
    for (const string& name : nodes) {
        QvMachine* const machine = QvMachine::find(name);
        dprintfx(Debug::Progress, "%s: [%d] name = %s, %p.\n", SwitchName, index++, name.c_str(),
                 static_cast<void*>(machine));
        if (machine)
            offerIfIdle(*machine, now, idle);
    }
    if (!idle.empty()) {
        dprintfx(Debug::Progress, "%s: Update CM with the nodes' latest power state pending(PowerStateW2S).\n",
                 SwitchName);
        if (idle.run(Debug::Progress)) {
            idle.recordSuspension(PowerAutoS3);
            idle.reportSuspension(PowerAutoS3);
        }
    }
    dprintfx(Debug::Progress, "%s: [EA]: ends.\n", SwitchName);
}

// The node's policy keeps its nodes while one of them is judged.
void PowerManager::offerIfIdle(QvMachine& machine, time_t now, PowerSwitch& idle) const
{
    const char* const name = machine.name.c_str();
    const PowerPolicyManager* const policy = power_policies.findMachinePMO(machine.name);
    std::optional<ReadLock> following;
    if (policy)
        following.emplace(policy->_lock, "power policy", std::source_location::current());
    else
        dprintfx(Debug::Progress, "%s: Energy: No policy manager found for %s\n", SwitchName, name);

    const MachineWriteLock hold(machine);
    if (idle.hasRunningJob(machine)) {
        dprintfx(Debug::Progress, "%s: %d jobs are running on node %s.\n", SwitchName, 1, name);
        return;
    }
    const string& text = machine.config.powerPolicy;
    const int in_range = text == PolicyOff   ? 0
                         : text == PolicyAll ? 1
                         : policy            ? policy->check_in_time_range(now, ShortestStandby)
                                             : -1;
    dprintfx(Debug::Progress, "%s: job count = %d, in_range = %d\n", SwitchName, 0, in_range);
    if (in_range < 1) {
        dprintfx(Debug::Progress, "%s: node %s is out of the time range.\n", SwitchName, name);
        return;
    }
    dprintfx(Debug::Progress, "%s: node %s with %d state is in the time range.\n", SwitchName, name,
             machine.energy.powerState);
    if (const Refusal refusal = idle.offer(machine); refusal != Refusal::None)
        dprintfx(Debug::Progress, "%s: node %s can not be suspended due to %s.\n", SwitchName, name,
                 getReason(refusal));
}

} // namespace resmgr
