// The status update thread and the status management timer.
#include "regmgr/HeartbeatMonitor.h"

#include "regmgr/AdminMail.h"
#include "regmgr/HeartbeatLog.h"
#include "regmgr/OutboundTransactions.h"
#include "regmgr/RegMgrDaemon.h"

namespace regmgr {

// Carries heartbeat status from the tree of monitored interfaces to their machines and on to the
// reporter. One thread takes batches from the listener and raises interfaces; a periodic check
// lowers the silent ones and mails about subnets that are down. Both change the tree first and the
// machine afterwards, under the machine's lock, so the tree decides where the two differ. A
// machine's adapter list comes in separately and is answered with a heartbeat map for its startd.
bool HeartbeatMonitor::start()
{
    // Set before a thread starts, since the tree wants its callback before it is used.
    adapterStatusPath.onWatchedChange(
        [this](const string& address, bool watched) { _listener.watchedChanged(address, watched); });
    if (!_listener.startHeartbeatListenThread(settings().ports.adapterHeartbeat) ||
        Thread::start([this] { adapterStatusUpdate(); }, Thread::Unlocked, "Adapter Status Update Thread") != 0)
        return false;
    statusMgtTimer.update_interval(get_adapter_heartbeat_interval() * Second);
    statusMgtTimer.wakeup();
    return _reporter.startSendAdapterStatusThread();
}

void HeartbeatMonitor::admit(RegMgrMachine& machine, const datum* adapterList)
{
    dprintfx(Debug::Trace, "@@@ SendAllAdaptersLocalTransaction from %s\n", machine.name.c_str());
    // Without a map nothing is queued for the startd.
    std::optional<QvAdapterHeartbeat> map = intake.takeIn(machine, adapterList);
    if (!map)
        return;
    machine.queueStartd(makeRef<AdapterHeartbeatMap>(std::move(*map)));
    if (debugOn(Debug::Progress))
        dump();
}

void HeartbeatMonitor::dump() const
{
    if (!debugOn(HeartbeatLines))
        return;
    // Takes the lock of one machine after another, so dump() must not be called with a machine's
    // lock held.
    adapterStatusPath.dumpAdapterStatusPath();
    adapterStatusPath.subnets.dumpSubnets();
    intake.dumpRegionMachineNames();
}

void HeartbeatMonitor::adapterStatusUpdate()
{
    for (;;)
        applyHeartbeats(_listener.takeBatch());
}

void HeartbeatMonitor::applyHeartbeats(const std::vector<Heartbeat>& batch)
{
    dprintfx(heartbeatDetail(), "HB: %s:: Heartbeat queue size is %zu\n", __PRETTY_FUNCTION__, batch.size());
    std::vector<StatusChange> raised;
    for (const auto& [address, arrival] : batch) {
        dprintfx(heartbeatDetail(), "HB: %s:: Updating %s, hb time %ld, queue size %zu\n", __PRETTY_FUNCTION__,
                 address.c_str(), arrival, batch.size());
        // Null for an interface that is up already, so a steady heartbeat costs neither a
        // machine's lock nor a report.
        RegMgrMachine* const machine = adapterStatusPath.setAdapterHeartbeatReceived(address, arrival);
        if (!machine)
            continue;
        const MachineWriteLock hold(*machine);
        machine->setAdapterHeartbeatStatus(address, HB_UP);
        // One raised interface is enough for the machine, so the others are not asked.
        machine->setMachineHeartbeatStatusValue(HB_UP);
        dprintfx(HeartbeatLines, "HB: %s:: Queuing machine %s, ip addr %s, hb time %ld to status change queue\n",
                 __PRETTY_FUNCTION__, machine->name.c_str(), address.c_str(), arrival);
        raised.push_back({machine, address});
    }
    _reporter.report(raised);
}

void HeartbeatMonitor::checkForSilence()
{
    dprintfx(Debug::Trace, "%s entered\n", __PRETTY_FUNCTION__);
    if (_energy.isS3Enabled()) {
        dprintfx(HeartbeatLines, "%s: Request power states from resource manager daemon.\n", __PRETTY_FUNCTION__);
        theRegMgr().queueResourceManager(makeRef<GetPowerStateOutboundTransaction>());
    }
    const std::vector<StatusChange> lowered = adapterStatusPath.lowerSilentAdapters(
        time(nullptr), get_adapter_heartbeat_interval(), settings().adapterHeartbeatRetries, _energy);
    for (size_t index = 0; index < lowered.size(); ++index) {
        dprintfx(heartbeatDetail(), "HB:%s:: Status change queue entry[%zu]: machine=%s ipaddr=%s\n",
                 __PRETTY_FUNCTION__, index, lowered[index].machine->name.c_str(), lowered[index].address.c_str());
        // The tree has lowered the whole list by now; this brings the machines into line before
        // the report goes out.
        lowerAdapterOfMachine(lowered[index]);
    }
    _reporter.report(lowered);
    for (const string& subnet : adapterStatusPath.subnets.updateDownSubnetList())
        mailToAdminSubnetDown(subnet);
    if (!lowered.empty())
        dump();
    dprintfx(Debug::Trace, "%s exiting(%d)\n", __PRETTY_FUNCTION__, __LINE__);
}

// A machine is up while any of its interfaces is. One that was never heard is not lowered: it stays unknown.
void HeartbeatMonitor::lowerAdapterOfMachine(const StatusChange& change)
{
    RegMgrMachine& machine = *change.machine;
    const char* const name = machine.name.c_str();
    dprintfx(heartbeatDetail(), "HB:%s:: Filtering status change queue; machine = %s ipaddr = %s\n",
             __PRETTY_FUNCTION__, name, change.address.c_str());
    // Held from the look-up to the last change. A heartbeat that raises the interface just after
    // the look-up has to wait here to update the machine, so its HB_UP comes last and stands.
    const MachineWriteLock hold(machine);
    // A heartbeat may have come since the tree was walked.
    if (adapterStatusPath.statusOf(change.address) == HB_DOWN)
        machine.setAdapterHeartbeatStatus(change.address, HB_DOWN);

    // If both interfaces of a machine fall silent in one round, the first entry already finds none
    // up and takes the machine down; the second finds wasUp false and does nothing, so
    // startd_down() runs once. If one of the two is still up, neither branch is taken.
    const bool wasUp = machine.machineHeartbeatStatusValue() == HB_UP;
    const bool isUp = adapterStatusPath.hasInterfaceUp(machine);
    if (wasUp && !isUp) {
        dprintfx(HeartbeatLines, "HB: Setting machine %s to HB_DOWN state\n", name);
        machine.setMachineHeartbeatStatusValue(HB_DOWN);
        machine.startd_down();
        _startds.forwardSoon();
    } else if (isUp && !wasUp) {
        // Reached when the tree has heard an interface but the update thread has not yet got this
        // lock; it will then set the same value again.
        dprintfx(heartbeatDetail(), "HB: Setting machine %s to HB_UP state\n", name);
        machine.setMachineHeartbeatStatusValue(HB_UP);
    }
}

} // namespace regmgr
