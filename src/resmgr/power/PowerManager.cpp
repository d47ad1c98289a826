// The start of power management, and the check that suspends idle nodes.
#include "resmgr/ResMgrDaemon.h"
#include "resmgr/power/PowerSwitch.h"
#include "resmgr/power/PowerTransactions.h"

namespace resmgr {

namespace {

// A node is not suspended for less than this many seconds of a window.
constexpr long ShortestStandby = 600;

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
    WriteLock hold(power_lock, "power_lock");
    const Strings nodes(policy_chk_nodes.begin(), policy_chk_nodes.end());
    policy_chk_nodes.clear();
    hold.release();

    dprintfx(Debug::Progress, "%s: Energy: try to suspend node list with size = %zu.\n", __func__, nodes.size());
    if (!nodes.empty())
        switchPowerState(nodes);
}

void PowerManager::switchPowerState(const Strings& nodes)
{
    dprintfx(Debug::Progress, "%s: [EA]: begins.\n", __func__);
    const time_t now = time(nullptr);
    PowerSwitch idle(POWER_SUSPEND, __func__);
    for (QvMachine* const machine : machinesNamed(nodes)) {
        const MachineWriteLock hold(*machine);
        const char* const name = machine->name.c_str();
        if (idle.hasRunningJob(*machine)) {
            dprintfx(Debug::Progress, "%s: %d jobs are running on node %s.\n", __func__, 1, name);
            continue;
        }
        const int in_range = isInWindow(*machine, now);
        dprintfx(Debug::Progress, "%s: job count = %d, in_range = %d\n", __func__, 0, in_range);
        if (in_range < 1) {
            dprintfx(Debug::Progress, "%s: node %s is out of the time range.\n", __func__, name);
        } else {
            dprintfx(Debug::Progress, "%s: node %s with %d state is in the time range.\n", __func__, name,
                     machine->energy.powerState);
            if (const Refusal refusal = idle.offer(*machine, nullptr); refusal != Refusal::None)
                dprintfx(Debug::Progress, "%s: node %s can not be suspended due to %s.\n", __func__, name,
                         getReason(refusal));
        }
    }
    if (!idle.empty()) {
        dprintfx(Debug::Progress, "%s: Update CM with the nodes' latest power state pending(PowerStateW2S).\n",
                 __func__);
        if (idle.run(Debug::Progress))
            idle.recordSuspension(PowerAutoS3);
    }
    dprintfx(Debug::Progress, "%s: [EA]: ends.\n", __func__);
}

int PowerManager::isInWindow(const QvMachine& machine, time_t now) const
{
    const string& text = machine.config.powerPolicy;
    if (text == PolicyAll || text == PolicyOff)
        return text == PolicyAll;
    const PowerPolicyManager* const policy = power_policies.findMachinePMO(machine.name);
    if (!policy) {
        dprintfx(Debug::Progress, "%s: Energy: No policy manager found for %s\n", __func__, machine.name.c_str());
        return -1;
    }
    return policy->check_in_time_range(now, ShortestStandby);
}

} // namespace resmgr
