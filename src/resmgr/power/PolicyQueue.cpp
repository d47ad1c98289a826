// The cycle of a policy, and the thread that switches its nodes.
#include "resmgr/power/PolicyQueue.h"

#include "resmgr/power/PowerSwitch.h"

namespace resmgr {

namespace {

constexpr const char* ThreadName = "PowerPolicyThread";

void switchPolicyNodes(const PowerPolicyManager& policy, PowerPolicyPhase phase)
{
    const bool suspends = phase == POWER_POLICY_START || phase == POWER_POLICY_LAST_START;
    ReadLock hold(policy._lock, "power policy");
    const PowerOperation operation = suspends ? POWER_SUSPEND : POWER_WAKE;
    PowerSwitch nodes(operation, ThreadName, PowerSwitch::EveryRefusal);
    int index = 0;
    for (const string& name : policy.node_list) {
        QvMachine* const machine = QvMachine::find(name);
        dprintfx(Debug::Progress, "%s: [%d] name = %s, %p, phase = %d\n", ThreadName, index++, name.c_str(),
                 static_cast<void*>(machine), phase);
        if (!machine)
            continue;
        const MachineWriteLock changing(*machine);
        // A wake does not ask.
        dprintfx(Debug::Progress, "%s: job count = %d\n", ThreadName, suspends && nodes.hasRunningJob(*machine));
        nodes.offer(*machine);
    }
    if (nodes.empty())
        return;
    dprintfx(Debug::Progress, "%s: Update CM with the nodes' latest power state pending(%d).\n", ThreadName, operation);
    if (!nodes.run(Debug::Always))
        return;
    if (suspends) {
        nodes.recordSuspension(PowerAutoS3);
        return nodes.reportSuspension(PowerAutoS3);
    }
    // A reconfiguration that waited for the policy would hold up the very reports that are awaited here.
    hold.release();
    nodes.awaitWaking();
}

void PowerPolicyThread(const PowerPolicyManager& policy, PowerPolicyPhase phase)
{
    dprintfx(Debug::Progress, "%s: Enter.\n", ThreadName);
    switchPolicyNodes(policy, phase);
    dprintfx(Debug::Progress, "%s: Leave.\n", ThreadName);
}

// The nodes that a due element concerns.
void printNodes(const PowerPolicyObject& element, const char* caller)
{
    const PowerPolicyManager& policy = *element.power_mgm;
    const ReadLock hold(policy._lock, "power policy");
    if (policy.node_list.empty())
        dprintfx(Debug::Progress, "%p: No machine need to change power state.\n", static_cast<const void*>(&element));
    dprintfx(Debug::Progress, "%s: total %zu nodes in the list\n", caller, policy.node_list.size());
    int index = 0;
    for (const string& node : policy.node_list)
        dprintfx(Debug::Progress, "[%d] %s\n", index++, node.c_str());
}

} // namespace

std::vector<PowerPolicyObject> firstElements(PowerPolicyManager& policy, time_t now, long leastRemainder)
{
    const time_t next = policy.nextOccurrence(now + 1);
    policy.power_management_start_time = next;
    const std::optional<time_t> start = policy.window.check_curr_timerange(now);
    if (!start)
        return {{&policy, next, POWER_POLICY_START}};

    const time_t end = *start + policy.window.seconds();
    dprintfx(Debug::Progress, "%s: gap_time = %ld, remain_time = %ld\n", __func__, now - *start, end - now);
    dprintfx(Debug::Progress, "%s: last_end_time = %ld, %s\n", __func__, end, NLS_Time_r(end).c_str());
    dprintfx(Debug::Progress, "%s: remain_time=%ld,chk_time=%ld,last_end_time=%ld,curr_first_time = %ld\n", __func__,
             end - now, leastRemainder, end, next);
    if (end >= next)
        return {{&policy, policy.nextOccurrence(next + 1), POWER_POLICY_START}};
    if (end - now <= leastRemainder)
        return {{&policy, next, POWER_POLICY_START}};
    policy.power_management_start_time = *start;
    return {{&policy, *start, POWER_POLICY_LAST_START},
            {&policy, end, POWER_POLICY_LAST_END},
            {&policy, next, POWER_POLICY_START}};
}

// The two null pointers stand for the arguments of a walk over the queue, which this one does not take.
void PowerPolicyQueue::printqueue() const
{
    scan([](const PowerPolicyObject& element) {
        dprintfx(Debug::Progress, "ENERGY: printqueue(): (%p, %p, %p) %d, %d, %ld, %s\n",
                 static_cast<const void*>(&element), nullptr, nullptr, element.power_mgm->window.duration,
                 element.power_management_phase, element.due, NLS_Time_r(element.due).c_str());
    });
}

void PowerPolicyQueue::process(const PowerPolicyObject& element)
{
    PowerPolicyManager& policy = *element.power_mgm;
    const PowerPolicyPhase phase = element.power_management_phase;
    const time_t now = time(nullptr);
    printNodes(element, __func__);
    if (Thread::start([&policy, phase] { PowerPolicyThread(policy, phase); }, Thread::Unlocked, "PowerPolicyThread"))
        dprintfx(Debug::Always, "ENERGY: ERROR: Can't spawn new thread for the policy timer!\n");

    if (phase == POWER_POLICY_START) {
        const time_t end = now + policy.window.seconds();
        dprintfx(Debug::Progress, "%s: enqueue the duration end object, now = %ld, dur = %d, dur_end = %ld, %s\n",
                 __func__, now, policy.window.duration, end, NLS_Time_r(end).c_str());
        enqueue({&policy, end, POWER_POLICY_END});
    } else if (phase == POWER_POLICY_END) {
        // Not this very second: the start would run beside the wake that has just begun.
        const time_t next = policy.nextOccurrence(now + 1);
        dprintfx(Debug::Progress, "%s: enqueue the duration next time object, now = %ld, next_time = %ld, %s\n",
                 __func__, now, next, NLS_Time_r(next).c_str());
        enqueue({&policy, next, POWER_POLICY_START});
    } else {
        dprintfx(Debug::Progress,
                 phase == POWER_POLICY_LAST_START ? "%s: is the POWER_POLICY_LAST_START phase\n"
                                                  : "%s: is the POWER_POLICY_LAST_END phase\n",
                 __func__);
    }
    dprintfx(Debug::Progress, "%s: dur = %d, phase = %d, now = %s\n", __func__, policy.window.duration, phase,
             NLS_Time_r(now).c_str());
}

} // namespace resmgr
