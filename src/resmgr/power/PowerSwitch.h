// One run of the power command over a set of nodes, and the power states that it leads them through.
#pragma once

#include "resmgr/power/PowerCommand.h"

#include <unordered_set>

namespace resmgr {

// Why a node cannot be switched.
enum class Refusal {
    None = 0,
    RunningJobs = 1,
    StandbyByPolicy = 2,
    StandbyByCommand = 3,
    Suspending = 4,
    Waking = 5,
    UnknownState = 6,
    Working = 7,
    ErrorState = 8,
    StartdDown = 9,
    PoweredOff = 10,
    TooManySuspends = 11,
};

const char* getReason(Refusal refusal);
Refusal checkNodeState(PowerOperation operation, PowerStates state);

// Of all machine groups.
Machines groupMembers();
Strings namesOf(const Machines& machines);

// Records the state, and keeps the list of suspended nodes in step. Takes the machines' locks.
void chg_power_state(const Machines& machines, PowerStates state);
// Waits for the configured time at most, and gives those that are not working by then.
Machines chk_wakeup_timeout(const Machines& machines);

// Used by one thread: offer the nodes, run, and then record or await the outcome. It tells the central manager of
// every change, in the name of the operation that uses it.
class PowerSwitch {
public:
    // What an operation traces of each node that it offers: nothing, for it traces its refusals itself; the state
    // that is judged and a refusal for that state; or also a refusal for a job, a startd that is down or a limit.
    enum Tracing { Untraced, StateRefusals, EveryRefusal };

    // Notes here which nodes run a job, which keeps them from a suspension.
    PowerSwitch(PowerOperation operation, const char* operationName, Tracing tracing);

    // Takes the node and marks it as under way, unless there is a reason against it; `limit` is the caller's own.
    // The caller holds the machine's lock for writing.
    Refusal offer(QvMachine& machine, Refusal limit = Refusal::None);
    // Found in the one look at the steps that each switch takes; each answer is traced.
    bool hasRunningJob(const QvMachine& machine) const;
    bool empty() const { return _nodes.empty(); }
    // Gives the nodes their old states back, unannounced.
    void cancel();

    // False when the command failed as a whole: the nodes then have their old states again, and the failure is logged
    // at the given flag, if any.
    bool run(std::optional<DebugFlags> failureFlag);
    // After a run: records the state of the nodes that did not fail, and gives those.
    Machines recordSuspension(PowerStates state);
    // Then tells the central manager of each node's outcome.
    void reportSuspension(PowerStates state) const;
    // Also waits for `others`, which somebody else is waking, and gives those of them that did not come up.
    Machines awaitWaking(const Machines& others = {});

    // The nodes that have not failed so far, and the others with their messages.
    Machines switched() const;
    std::map<string, string> failures() const;

private:
    struct Node {
        QvMachine* machine;
        PowerStates before;
        std::optional<string> failure = {};
    };

    PowerStates underWay() const { return _operation == POWER_SUSPEND ? PowerStateW2S : PowerStateS2W; }
    Strings names() const;
    void restore();

    const PowerOperation _operation;
    const char* const _operationName;
    const Tracing _tracing;
    std::unordered_set<string> _busy;
    std::vector<Node> _nodes;
};

} // namespace resmgr
