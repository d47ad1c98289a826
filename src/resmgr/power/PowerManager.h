// Suspends idle nodes and wakes them again, by policy and on request.
#pragma once

#include "resmgr/power/PolicyQueue.h"
#include "resmgr/power/PowerCommand.h"

namespace resmgr {

class PowerSwitch;

// The daemon owns one. Lock order: a policy's lock, a machine's lock, and then one of the policy table's lock,
// power_lock and capping_lock. Only a policy's lock is held while the power command runs.
class PowerManager {
public:
    // The three steps of the first configuration, in this order; a reconfiguration repeats `configure`.
    // The caller holds the configuration lock for writing.
    void check_zanvil() { _s3_support = _command.check_zanvil(); }
    void configure();
    void start();

    bool S3_state() const { return _s3_support; }
    // Whether the cluster suspends nodes at the scheduler's request, in place of the machines' policies.
    static bool isEnhancedS3() { return settings().energy.maxPercentOfS3 > 0; }
    // The seconds between the daemon's start and that of the policies.
    static long startDelay();
    // The caller holds the configuration lock. Takes no machine lock.
    bool S3Capable(const QvMachine& machine) const;
    const PowerCommand& command() const { return _command; }

    // The next check suspends the node if it is idle and its policy allows it.
    void addNodePolicyChkList(const string& node);
    // The same at once, on a thread of its own, for the nodes of a deleted job. The caller holds the
    // configuration lock.
    void jobLeft(Strings nodes);

private:
    // What a configuration does to the policies.
    struct Sorting;

    void loopMachineGroups();
    void powerReconfig();
    void sortAgain(QvMachine& machine, Sorting& sorting);
    void initTimerForReconfig();
    void wakeUpNodesForReconfig(const Machines& nodes);

    void powerInitThread(const Strings& policyNodes, const Strings& computeNodes);
    void initPowerStates(const Strings& nodes);
    void init_power_management();

    void check_power_policy();
    void switchPowerState(const Strings& nodes);
    // Offers the node to the suspension when it runs no job and its policy allows it now.
    void offerIfIdle(QvMachine& machine, time_t now, PowerSwitch& idle) const;

    PowerCommand _command;
    std::atomic<bool> _s3_support = false;
    PowerPolicyManagerList power_policies;
    PowerPolicyQueue policy_queue;

    // Under the configuration lock.
    bool _configured = false;
    NodeSet policy_all_nodes;
    Strings all_compute_nodes;

    Semaphore power_lock;
    NodeSet policy_chk_nodes;
    IntervalTimer _pm_chk_timer{[this] { check_power_policy(); }};
};

} // namespace resmgr
