// The table of power policies.
#include "resmgr/power/Policies.h"

#include "util/Debug.h"

namespace resmgr {

namespace {

constexpr const char* TableLock = "_policy_table_lock";

} // namespace

PowerPolicyManager::PowerPolicyManager(string text, PowerWindow parsed, time_t now, bool isReconfig)
    : power_policy(std::move(text)),
      window(std::move(parsed)),
      power_management_start_time(nextOccurrence(now)),
      byReconfig(isReconfig)
{}

bool PowerPolicyManager::check_in_time_range(time_t in_time, long dec_time) const
{
    const std::optional<time_t> start = window.schedule.lastOccurrence(in_time);
    if (start)
        dprintfx(Debug::Progress, "S3: %s: id_st_time = %ld\n", __func__, *start);
    dprintfx(Debug::Progress, "S3: %s: in_time=%ld, id_st_time=%ld, duration=%ld, dec_time=%ld.\n", __func__, in_time,
             start.value_or(0), window.seconds(), dec_time);
    return start && *start >= power_management_start_time && *start + window.seconds() - dec_time >= in_time;
}

const std::optional<PowerWindow>& PowerPolicyManagerList::parsed(const string& text)
{
    const auto [entry, isNew] = _parsedTexts.try_emplace(text);
    if (isNew)
        entry->second = parsePowerManagementPolicy(text);
    return entry->second;
}

PowerPolicyManager* PowerPolicyManagerList::getMatchedPolicyManager(const string& text)
{
    const std::optional<PowerWindow>& window = parsed(text);
    const ReadLock hold(_policy_table_lock, TableLock);
    for (PowerPolicyManager& policy : _power_policies)
        if (policy.window == window)
            return &policy;
    return nullptr;
}

PowerPolicyManager* PowerPolicyManagerList::findMachinePMO(const string& node) const
{
    const ReadLock hold(_policy_table_lock, TableLock);
    const auto found = _policyOfNode.find(node);
    return found == _policyOfNode.end() ? nullptr : found->second;
}

std::vector<PowerPolicyManager*> PowerPolicyManagerList::policies()
{
    const ReadLock hold(_policy_table_lock, TableLock);
    std::vector<PowerPolicyManager*> all;
    for (PowerPolicyManager& policy : _power_policies)
        all.push_back(&policy);
    return all;
}

Strings PowerPolicyManagerList::nodes() const
{
    const ReadLock hold(_policy_table_lock, TableLock);
    Strings names;
    for (const auto& [node, policy] : _policyOfNode)
        names.push_back(node);
    return names;
}

int PowerPolicyManagerList::addNode(const string& node, const string& text, bool isReconfig)
{
    const std::optional<PowerWindow>& window = parsed(text);
    if (!window) {
        dprintfx(Debug::Always, "ENERGY: ERROR: The power management policy \"%s\" of %s is not valid.\n", text.c_str(),
                 node.c_str());
        return -1;
    }
    PowerPolicyManager* policy = getMatchedPolicyManager(text);
    {
        const WriteLock hold(_policy_table_lock, TableLock);
        if (!policy)
            policy = &_power_policies.emplace_back(text, *window, time(nullptr), isReconfig);
        _policyOfNode[node] = policy;
    }
    const WriteLock hold(policy->_lock, "power policy");
    const bool added = policy->node_list.insert(node).second;
    dprintfx(Debug::Progress, "%s: add node %s, policy %s\n", __func__, node.c_str(), text.c_str());
    return added ? 0 : 1;
}

void PowerPolicyManagerList::removeNode(const string& node)
{
    PowerPolicyManager* const policy = findMachinePMO(node);
    if (!policy)
        return;
    const WriteLock nodes(policy->_lock, "power policy");
    const WriteLock table(_policy_table_lock, TableLock);
    policy->node_list.erase(node);
    _policyOfNode.erase(node);
    dprintfx(Debug::Progress, "%s: del node %s from %p(%zu)\n", __func__, node.c_str(), static_cast<void*>(policy),
             policy->node_list.size());
}

void PowerPolicyManagerList::printPolicyManagerList()
{
    if (!debugOn(Debug::Progress))
        return;
    dprintfx(Debug::Progress, "\n=== Begin dump the power policy list ===\n");
    int number = 0;
    for (const PowerPolicyManager* const policy : policies()) {
        const ReadLock hold(policy->_lock, "power policy");
        dprintfx(Debug::Progress, "\nPower policy %d, address %p:\n", number++, static_cast<const void*>(policy));
        dprintfx(Debug::Progress, "=== Begin Dump the power policy manager object ===\n");
        dprintfx(Debug::Progress, "Power policy: %s\n", policy->power_policy.c_str());
        dprintfx(Debug::Progress, "start time: %ld, duration = %d\n", policy->power_management_start_time.load(),
                 policy->window.duration);
        policy->window.schedule.printCrontabTime();
        dprintfx(Debug::Progress, "\nTotal %zu nodes in the object:\n", policy->node_list.size());
        dprintfx(Debug::Progress, "----------------------------------\n");
        int index = 0;
        for (const string& node : policy->node_list)
            dprintfx(Debug::Progress, "[%d] %s\n", index++, node.c_str());
        dprintfx(Debug::Progress, "=== End dump policy manager object ===\n");
    }
    dprintfx(Debug::Progress, "=== End dump the power policy list ===\n\n");
}

} // namespace resmgr
