// The windows in which nodes are suspended, and which node follows which.
#pragma once

#include "resmgr/power/RecurringSchedule.h"
#include "thread/Locks.h"
#include "util/Text.h"

#include <deque>
#include <map>
#include <set>

namespace resmgr {

using NodeSet = std::set<string>;

inline constexpr const char* PolicyOff = "off";
inline constexpr const char* PolicyAll = "all";

// One window and its nodes. Policies are never freed.
class PowerPolicyManager {
public:
    PowerPolicyManager(string text, PowerWindow parsed, time_t now, bool isReconfig);

    // Whether that time lies in an occurrence, from the first on, with at least `dec_time` seconds left.
    bool check_in_time_range(time_t in_time, long dec_time) const;
    time_t nextOccurrence(time_t from) const { return window.schedule.nextOccurrence(from).value(); }

    const string power_policy;
    const PowerWindow window;
    std::atomic<time_t> power_management_start_time; // the first occurrence that counts
    const bool byReconfig;
    bool timerCreated = false; // of a policy made by a reconfiguration; the configuration lock guards it

    // Held for reading while the power command runs on the nodes, so that none leaves the policy half suspended.
    mutable Semaphore _lock;
    NodeSet node_list;
};

// Only the configuring thread changes it.
class PowerPolicyManagerList {
public:
    // Null when no policy has the window that the text describes.
    PowerPolicyManager* getMatchedPolicyManager(const string& text);
    PowerPolicyManager* findMachinePMO(const string& node) const;
    std::vector<PowerPolicyManager*> policies();
    Strings nodes() const;

    // Makes the policy when there is none. A text that cannot be read is logged, and the node follows no policy.
    // 1 when the node was in that policy already, 0 when it was added, -1 for such a text.
    int addNode(const string& node, const string& text, bool isReconfig);
    void removeNode(const string& node);
    void printPolicyManagerList();

private:
    const std::optional<PowerWindow>& parsed(const string& text);

    std::map<string, std::optional<PowerWindow>> _parsedTexts; // the configuring thread's own

    mutable Semaphore _policy_table_lock;
    std::deque<PowerPolicyManager> _power_policies;
    std::map<string, PowerPolicyManager*> _policyOfNode;
};

} // namespace resmgr
