// The starts and ends of the policies' windows, in time order.
#pragma once

#include "resmgr/power/Policies.h"
#include "sdo/TimeDelayQueue.h"

namespace resmgr {

// The last two belong to an occurrence that was under way when the daemon started; nothing follows them.
enum PowerPolicyPhase { POWER_POLICY_START, POWER_POLICY_END, POWER_POLICY_LAST_START, POWER_POLICY_LAST_END };

struct PowerPolicyObject {
    PowerPolicyManager* power_mgm;
    time_t due;
    PowerPolicyPhase power_management_phase;

    bool operator<(const PowerPolicyObject& other) const
    {
        return std::pair(due, power_mgm->window.duration) < std::pair(other.due, other.power_mgm->window.duration);
    }
};

// The elements that begin the cycle of a policy at start-up. An occurrence that is under way is honoured when more
// than `leastRemainder` seconds of it are left.
std::vector<PowerPolicyObject> firstElements(PowerPolicyManager& policy, time_t now, long leastRemainder);

// Starts a thread for each element that falls due, and queues the element that follows it.
class PowerPolicyQueue : public TimeDelayQueue<PowerPolicyObject> {
public:
    PowerPolicyQueue() : TimeDelayQueue([this](const PowerPolicyObject& element) { process(element); }) {}

    // Logs the waiting elements, the next one first.
    void printqueue() const;

private:
    void process(const PowerPolicyObject& element);
};

} // namespace resmgr
