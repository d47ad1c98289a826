// Applying a startd's update, which comes from the startd itself or through its region manager.
#include "cluster/Reports.h"
#include "resmgr/EnforcedResources.h"
#include "resmgr/ReportedPower.h"
#include "resmgr/ResMgrDaemon.h"
#include "resmgr/power/PowerTransactions.h"

namespace resmgr {

namespace {

// Names the operation in log lines for forwarded updates too, since both ways end in
// applyStartdUpdate().
constexpr const char* StartdInfo = "int ResMgrMachine::startdInfo(QvStream&)";

void logUpdate(const string& machine)
{
    dprintfx(Debug::Forwarding | Debug::Progress, "STARTD update for \"%s\"\n", machine.c_str());
}

// Nothing is added under the policies "all" and "off", nor while the daemon is younger than the
// start delay. With a delay of 600, a node first heard of 200 seconds after the daemon's start is
// passed over, and one at 600 seconds is added.
void considerPolicyOfNewNode(const QvMachine& machine)
{
    const string& policy = machine.config.powerPolicy;
    const long delay = PowerManager::startDelay();
    if (policy == "all" || policy == "off" || time(nullptr) - theResMgr().resd_start_time < delay)
        return;
    dprintfx(Debug::Progress, "Energy: add %s into policy check list after %ld seconds.\n", machine.name.c_str(),
             delay);
    theResMgr().power.addNodePolicyChkList(machine.name);
}

void tellCentralManager(const string& machine, PowerStates state)
{
    dprintfx(Debug::Progress, "%s: Update CM with %s latest power state %d.\n", StartdInfo, machine.c_str(), state);
    reportPowerStates({machine}, state);
}

} // namespace

bool ResMgrMachine::startdInfo(const datum& update)
{
    logUpdate(name);
    const MachineWriteLock hold(*this);
    // Read before the decoding overwrites it; announceUpdate() needs the old value to see whether
    // the configuration has changed.
    const int formerConfigTime = startd.configTime;
    if (!decodeStartdUpdate(*this, update))
        return false;
    applyStartdUpdate(formerConfigTime);
    return true;
}

// The way in for an update that came through a region manager. It differs from startdInfo() in
// looking after the adapter mark and the machine's group, and in noting which region manager
// reported the machine.
bool ResMgrMachine::forwardedStartdInfo(QvStream& stream, ResMgrMachine& regionManager)
{
    {
        const MachineWriteLock hold(*this);
        const int formerConfigTime = startd.configTime;
        // The mark of an earlier list may still wait to be passed on.
        const bool markedBefore = std::exchange(refreshAdapterList, false);
        const bool decoded = route(stream);
        // Returns what this update alone has set and puts an earlier mark back. If the mark was
        // true before and this update brings no full list, the result is false but the mark is
        // true again. It comes before the check of the decoding, so a failed update does not lose
        // the mark either.
        const bool hasFullAdapterList = std::exchange(refreshAdapterList, refreshAdapterList || markedBefore);
        if (!decoded)
            return false;
        if (hasFullAdapterList)
            dprintfx(Debug::Always, "Receive forward startd transaction with full adapter info for startd %s.\n",
                     name.c_str());
        dprintfx(Debug::Progress, "Receive forward startd transaction from %s for startd %s.\n",
                 regionManager.name.c_str(), name.c_str());
        set(HeardFrom);
        logUpdate(name);
        if (group)
            group->attach_machine_group_instance(*this);
        applyStartdUpdate(formerConfigTime);
        if (hasFullAdapterList)
            announceAdapters();
    }
    // The block above has ended, so the machine's lock is no longer held here.
    theResMgr().regionManagers.assign(*this, regionManager);
    return true;
}

// The caller holds the machine's lock for writing. The three facts at the top must be read first,
// because the flag and the time stamp that they rest on are overwritten further down. With a stamp
// of 1000, an update that says 1500 counts as a restart, and the next one with 1500 does not.
void ResMgrMachine::applyStartdUpdate(int formerConfigTime)
{
    const bool isFirst = !has(StartdReported);
    const bool canSuspend = theResMgr().power.S3Capable(*this);
    const bool restarted = startd.startTime != start_time_stamp;
    if (isFirst) {
        start_time_stamp = startd.startTime;
        dprintfx(Debug::Progress, "Energy: set startd start time %d.\n", start_time_stamp);
        if (canSuspend)
            considerPolicyOfNewNode(*this);
    }
    dprintfx(Debug::Progress, "Energy: recv startd start time %d, pre-start time %d\n", startd.startTime,
             start_time_stamp);
    start_time_stamp = startd.startTime;
    set(StartdReported);
    timeStamp = time(nullptr);

    // Judged before the branch on the state, so a startd that reports itself down is covered as
    // well.
    const PowerVerdict power = judgeReportedPower(*this, {canSuspend, isFirst, restarted});
    if (power.needsPolicyCheck)
        theResMgr().power.addNodePolicyChkList(name);
    if (startd.state == Down) {
        startdSaidDown(StartdInfo);
    } else {
        theResMgr().energy.capping.takeReport(*this);
        // Comes before the announcement, so that the event is made from the adjusted resources.
        adjustResources(*this, settings());
        announceUpdate(formerConfigTime);
    }
    if (power.tellCentralManager)
        tellCentralManager(name, energy.powerState);
}

// A startd already up with an unchanged configuration time gets the update event. Anything else
// gets the configuration event: up with a time going from 100 to 120, or not yet up with 100 both
// times. Only the second of these also sets StartdUp and joins the forwarding list. The caller
// holds the machine's lock for writing.
void ResMgrMachine::announceUpdate(int formerConfigTime)
{
    ResMgrDaemon& daemon = theResMgr();
    if (has(StartdUp) && startd.configTime == formerConfigTime) {
        dprintfx(Debug::Progress, "Send QVR_MACHINE_UPDATE_EVENT for machine %s to all registered processes.\n",
                 name.c_str());
        daemon.schedulers.queueEvent(makeRef<MachineUpdateRmEvent>(*this));
        return;
    }
    if (!has(StartdUp)) {
        set(StartdUp);
        daemon.forwarder.add_startd_node(*this);
        dprintfx(Debug::Always, "Marking startd available in machine object for %s\n", name.c_str());
    }
    dprintfx(Debug::Progress, "Send QVR_MACHINE_CONFIG_EVENT for machine %s to all registered processes.\n",
             name.c_str());
    daemon.schedulers.queueEvent(makeRef<MachineConfigRmEvent>(*this));
}

} // namespace resmgr
