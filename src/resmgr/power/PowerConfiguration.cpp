// Which nodes may be suspended, and sorting them by their policies.
#include "cluster/QvCluster.h"
#include "resmgr/ResMgrDaemon.h"
#include "resmgr/power/PowerSwitch.h"
#include "resmgr/power/PowerTransactions.h"

namespace resmgr {

namespace {

bool isWindow(const string& policy)
{
    return policy != PolicyOff && policy != PolicyAll;
}

// For a node that leaves a window for `policy`; `known` is that policy's manager, if it has one already.
bool mustWake(const char* node, const string& policy, const PowerPolicyManager* known, time_t now)
{
    if (policy == PolicyAll || (known && known->check_in_time_range(now, 0)))
        return false;
    dprintfx(Debug::Progress,
             policy == PolicyOff ? "%s(%d): The S3 function is set to off for %s\n"
             : known             ? "%s(%d): add %s to wake up list as it's out of time range now.\n"
                                 : "%s(%d): new power object for %s, add it to wake up list.\n",
             __func__, __LINE__, node);
    return true;
}

// The members of every machine group, group by group in name order.
template <class Visit>
void forEachGroupMember(const char* caller, Visit visit)
{
    for (const QvMachineGroup* const group : QvMachineGroup::all()) {
        dprintfx(Debug::Progress, "%s: mg name = %s, mg = %p\n", caller, group->name.c_str(),
                 static_cast<const void*>(group));
        const Machines members = group->memberMachines();
        for (QvMachine* const machine : members)
            visit(*machine);
        dprintfx(Debug::Progress, "%s: list size = %zu\n", caller, members.size());
    }
}

} // namespace

struct PowerManager::Sorting {
    struct Joining {
        string node;
        string policy; // its text
        bool toExisting;
    };

    const time_t now = time(nullptr);
    NodeSet underPolicyAll;
    Strings leaving;
    std::vector<Joining> joining;
    Machines toWake;
};

bool PowerManager::S3Capable(const QvMachine& machine) const
{
    if (!_s3_support || !machine.config.startdRunsHere || machine.config.scheddRunsHere)
        return false;
    const string& name = machine.name;
    const HostList& centralManagers = settings().centralManagers;
    const HostList& resourceManagers = settings().resourceManagers;
    const auto isFirstOf = [&](const HostList& hosts) { return !hosts.empty() && hosts.front() == name; };
    if (isFirstOf(centralManagers) || isFirstOf(resourceManagers))
        return false;
    const bool alternateCentralManager = machine.isAmong(centralManagers);
    if (alternateCentralManager || machine.isAmong(resourceManagers)) {
        dprintfx(Debug::Progress,
                 alternateCentralManager ? "%s: %s is alternate CM, disable S3\n"
                                         : "%s: %s is alternate resmgr, disable S3\n",
                 __func__, name.c_str());
        return false;
    }

    // The lists hold full names; the short name and the domain are traced only.
    const int dot = name.find('.');
    const string shortName = trim_domain(name);
    const string domain = dot < 0 ? string() : name.substr(dot + 1);
    for (const Ref<QvRegion>& region : QvCluster::this_cluster().regions()) {
        dprintfx(Debug::Progress, "region = %p\n", static_cast<const void*>(region.get()));
        int index = 0;
        for (const string& manager : region->get_region_mgr_list()) {
            dprintfx(Debug::Progress, "%s: [%d] regmgr_name = %s\n", __func__, index++, manager.c_str());
            dprintfx(Debug::Progress, "sname = %s, cdr = %s\n", shortName.c_str(), domain.c_str());
            if (manager == name) {
                dprintfx(Debug::Progress, "%s: %s is regmgr, disable S3\n", __func__, name.c_str());
                return false;
            }
        }
    }
    return true;
}

void PowerManager::configure()
{
    const bool isReconfig = std::exchange(_configured, true);
    if (!_s3_support)
        return;
    if (isReconfig)
        powerReconfig();
    else
        loopMachineGroups();
    power_policies.printPolicyManagerList();
}

void PowerManager::loopMachineGroups()
{
    forEachGroupMember(__func__, [this, function = __func__](const QvMachine& machine) {
        const string& name = machine.name;
        const string& policy = machine.config.powerPolicy;
        if (!S3Capable(machine)) {
            dprintfx(Debug::Progress,
                     "%s: S3 can't be enabled when cm, resmgr, schedd or region daemon is set, disable S3 for %s\n",
                     function, name.c_str());
            return;
        }
        if (policy == PolicyAll) {
            dprintfx(Debug::Progress, "%s: [EA]: %s with policy all.\n", function, name.c_str());
            policy_all_nodes.insert(name);
        } else if (isWindow(policy)) {
            const int added = power_policies.addNode(name, policy, false);
            dprintfx(Debug::Progress, "%s: add %s into the list, return %d\n", function, name.c_str(), added);
        }
        if (isEnhancedS3())
            all_compute_nodes.push_back(name);
        dprintfx(Debug::Progress, "%s: %s is a compute node\n", function, name.c_str());
    });
}

// A node leaves its old policy before it joins another: the table knows a node by its name.
void PowerManager::powerReconfig()
{
    Sorting sorting;
    forEachGroupMember(__func__, [&](QvMachine& machine) { sortAgain(machine, sorting); });

    dprintfx(Debug::Progress, "%s: handle the reconfig result\n", __func__);
    dprintfx(Debug::Progress, "%s: delete the following nodes from the exist power objects.\n", __func__);
    for (const string& node : sorting.leaving)
        power_policies.removeNode(node);
    for (const bool toExisting : {true, false}) {
        dprintfx(Debug::Progress,
                 toExisting ? "%s: add the following nodes into the exist power objects.\n"
                            : "%s: add the following nodes into the new power objects.\n",
                 __func__);
        for (const Sorting::Joining& joining : sorting.joining)
            if (joining.toExisting == toExisting)
                power_policies.addNode(joining.node, joining.policy, true);
    }
    initTimerForReconfig();
    wakeUpNodesForReconfig(sorting.toWake);
    policy_all_nodes = std::move(sorting.underPolicyAll);
}

void PowerManager::sortAgain(QvMachine& machine, Sorting& sorting)
{
    const string& name = machine.name;
    const bool capable = S3Capable(machine);
    const string policy = capable ? machine.config.powerPolicy : PolicyOff;
    const PowerPolicyManager* const before = power_policies.findMachinePMO(name);
    const PowerPolicyManager* const after = isWindow(policy) ? power_policies.getMatchedPolicyManager(policy) : nullptr;

    if (!capable)
        dprintfx(Debug::Progress, "%s: %s can't use S3 function, pmo = %p\n", __func__, name.c_str(),
                 static_cast<const void*>(before));
    if (policy == PolicyAll) {
        dprintfx(Debug::Progress, "%s(%d): add to all for %s\n", __func__, __LINE__, name.c_str());
        sorting.underPolicyAll.insert(name);
    }
    if (before && before == after) {
        dprintfx(Debug::Progress, "%s(%d): %s policy is not changed!\n", __func__, __LINE__, name.c_str());
        return;
    }
    if (isWindow(policy))
        sorting.joining.push_back({name, policy, after != nullptr});
    if (before) {
        dprintfx(Debug::Progress, "%s: orignal policy = %s, now policy = %s\n", __func__, before->power_policy.c_str(),
                 policy.c_str());
        sorting.leaving.push_back(name);
        if (mustWake(name.c_str(), policy, after, sorting.now))
            sorting.toWake.push_back(&machine);
        return;
    }

    const bool hadPolicyAll = policy_all_nodes.contains(name);
    dprintfx(Debug::Progress,
             hadPolicyAll ? "%s: %s: original power policy is set '*****'\n"
                          : "%s: %s: original power policy is set off\n",
             __func__, name.c_str());
    if (isWindow(policy) && !after)
        dprintfx(Debug::Progress, "%s(%d): new power object for %s\n", __func__, __LINE__, name.c_str());
    if (hadPolicyAll && policy == PolicyOff)
        sorting.toWake.push_back(&machine);
}

void PowerManager::initTimerForReconfig()
{
    for (PowerPolicyManager* const policy : power_policies.policies()) {
        if (!policy->byReconfig || std::exchange(policy->timerCreated, true))
            continue;
        const time_t start = policy->power_management_start_time;
        dprintfx(Debug::Progress, "%s: create the timer for %s, time = %ld, %s\n", __func__,
                 policy->power_policy.c_str(), start, NLS_Time_r(start).c_str());
        policy_queue.enqueue({policy, start, POWER_POLICY_START});
    }
}

// The nodes are unknown whether or not the command succeeds: their startds report the real state afterwards.
void PowerManager::wakeUpNodesForReconfig(const Machines& nodes)
{
    dprintfx(Debug::Progress, "%s: Enter(%zu).\n", __func__, nodes.size());
    Strings woken;
    for (size_t index = 0; index < nodes.size(); ++index) {
        QvMachine& machine = *nodes[index];
        const MachineWriteLock hold(machine);
        const PowerStates found = machine.energy.powerState;
        if (isSuspended(found)) {
            machine.set_power_state(PowerUnknown);
            theResMgr().energy.capping.removeFromS3List(machine.name);
            woken.push_back(machine.name);
        }
        dprintfx(Debug::Progress, "%s: [%zu] node = %s, state = %d\n", __func__, index, machine.name.c_str(), found);
    }
    if (!woken.empty()) {
        _command.ChangePowerState(woken, POWER_WAKE);
        dprintfx(Debug::Progress, "%s: Update CM with the nodes' latest power states PowerUnknown.\n", __func__);
        reportPowerStates(woken, PowerUnknown);
    }
    dprintfx(Debug::Progress, "%s: Leave.\n", __func__);
}

} // namespace resmgr
