// A region manager's notices, and what it passes on from its region.
#include "cluster/Reports.h"
#include "cluster/StartdRequests.h"
#include "resmgr/ResMgrDaemon.h"
#include "resmgr/requests/InboundColTransAction.h"
#include "resmgr/requests/Requests.h"

#include <cerrno>

namespace resmgr {

namespace {

// Takes in what region managers send: notices about themselves, and machine data or host lists
// from their regions. Heartbeat and startd reports are taken off the stream as one datum and
// queued on the sender's ResMgrMachine, while the notices and the list to verify are handled at
// once. A heartbeat report is a count followed by pairs of machine name and machine context;
// applyHeartbeatStatus walks it, and applyHeartbeatEntry applies a pair under that machine's write
// lock.
bool applyHeartbeatEntry(const string& name, QvStream& stream)
{
    ResMgrMachine* const machine = ResMgrMachine::find(name);
    dprintfx(Debug::Trace, "@@@ Heartbeat status for machine %s\n", name.c_str());
    // An unknown machine's context is still decoded, into a temporary object, because the next
    // name starts where this context ends. Returning without reading would make the loop take
    // context bytes for a name.
    if (!machine)
        return QvMachine().route(stream);
    const MachineWriteLock hold(*machine);
    if (!machine->route(stream))
        return false;
    dprintfx(Debug::Always, "HeartbeatStatusLocalTransaction: Routed machine context for %s.\n", name.c_str());
    if (machine->startd.state == QvMachine::Down)
        machine->startdSaidDown("virtual void HeartbeatStatusLocalTransaction::do_command()");
    else
        machine->announceAdapters();
    return true;
}

bool applyHeartbeatStatus(const ResMgrMachine& regionManager, const datum& record)
{
    const char* const origin = regionManager.name.c_str();
    dprintfx(Debug::Trace, "@@@ Heartbeat status local transaction %s\n", origin);
    ReportStream stream(record, {QV_XactRegMgr, QV_XactResd, SendHeartbeatStatusCmd});
    int count = 0;
    if (!stream.get(count))
        return failure(
            "HeartbeatStatusInboundTransaction: Failed to decode number of machines from regional manager at %s.\n",
            origin);
    dprintfx(Debug::Always, "HeartbeatStatusLocalTransaction: Routed machine count(%d) from regional manager at %s.\n",
             count, origin);
    // Entries take effect as they are read. If entry 2 of 5 cannot be decoded, entries 0 and 1
    // stay applied and 3 and 4 are not looked at. A count of zero or less applies nothing and
    // succeeds.
    for (int entry = 0; entry < count; ++entry) {
        string name;
        if (!stream.get(name))
            return failure("HeartbeatStatusLocalTransaction: Failed to extract machine name(%d) from buffer.\n", entry);
        if (!applyHeartbeatEntry(name, stream))
            return failure("HeartbeatStatusLocalTransaction: Failed to buffer machine context %d from regional manager "
                           "%s. Number of machines %d\n",
                           entry, origin, count);
    }
    return true;
}

struct RegMgrNotifyCommand : Concurrent<InboundColTransAction> {
    bool do_command() override
    {
        dprintfx(Debug::Trace, "@@@ RegMgrNotifyCommand\n");
        QvRegion announced;
        if (!stream->get(announced))
            return failure("REGION_MGR_NOTIFY: Failed to received region object from machine %s.\n", peerName());
        const char* const name = announced.name.c_str();
        dprintfx(Debug::Progress, "REGION_MGR_NOTIFY: Received new region manager %s for region %s.\n", peerName(),
                 name);
        QvRegion* const region = QvCluster::this_cluster().getRegion(announced.name);
        // A region missing from this configuration is logged but counts as handled, unlike a
        // sender that may not manage the region, which fails the command.
        if (!region) {
            dprintfx(Debug::Always,
                     "REGION_MGR_NOTIFY: bad state! Receive REGION_MGR_NOTIFY from machine %s, but there is no region "
                     "definition for %s on Resource Manager machine.\n",
                     peerName(), name);
            return true;
        }
        // This request has no accepts of its own, so the sender is checked here, against the
        // configured region and not the announced copy.
        if (!region->mayBeManagedBy(peer()))
            return failure("REGION_MGR_NOTIFY: Refused: %s is not on the manager list of region %s.\n", peerName(),
                           name);
        theResMgr().regionManagers.notify(peer(), *region, announced);
        return true;
    }
};

class RegMgrInfoInboundTransaction : public Concurrent<InboundColTransAction> {
public:
    bool do_command() override
    {
        dprintfx(Debug::Trace, "@@@ RegMgrInfo machine %s\n", peerName());
        // The confirmation is made whether or not the sender will read a reply, so it stays ahead
        // of the version test. A refusal is reported as -1 and does not fail the command.
        const bool accepted = theResMgr().regionManagers.confirm(peer());
        return !readsAnswer(stream->getCommonVersion()) || send_ack(accepted ? 1 : -1) ||
               failure("%s: Could not send acknowledgement to region manager on %s, errno=%d.\n",
                       "virtual void RegMgrInfoInboundTransaction::do_command()", peerName(), errno);
    }

private:
    // Versions up to 222, and 230 and 231, get no acknowledgement; 223 to 229 and 232 onward do.
    static bool readsAnswer(int version) { return version >= 223 && version != 230 && version != 231; }
};

struct ForwardStartdInfoInboundTransaction : FromRegionManager<InboundColTransAction> {
    bool do_command() override
    {
        datum record;
        if (!stream->get(record))
            return failure("Cannot receive context buffer from region at %s\n", peerName());
        dprintfx(Debug::Trace | Debug::Forwarding, "@@@ ForwardStartdInfo machine received from %s\n", peerName());
        // The work may run after this transaction has ended, so it owns the record and refers to
        // the machine, not to the transaction. It is mutable because the record is moved out to
        // relay, which leaves the closure good for one run.
        peer().queueLocal([&sender = peer(), record = std::move(record)]() mutable {
            theResMgr().forwarder.relay(std::move(record), sender);
        });
        return true;
    }
};

struct HeartbeatStatusInboundTransaction : FromRegionManager<InboundColTransAction> {
    bool do_command() override
    {
        dprintfx(Debug::Trace, "@@@ Heartbeat status from regional manager %s\n", peerName());
        datum record;
        if (!stream->get(record))
            return failure("HeartbeatStatusInboundTransaction: Cannot receive machine context buffer from regional "
                           "manager at %s\n",
                           peerName());
        // The acknowledgement says that the report has arrived, not that it was applied. If it
        // cannot be sent, the report is dropped unapplied.
        if (!send_ack(1))
            return failure("Could not send ack after receiving heartbeat status data, errno=%d.\n", errno);
        // The sender has its answer by now, so the result of applyHeartbeatStatus goes unused.
        peer().queueLocal([&sender = peer(), record = std::move(record)] { applyHeartbeatStatus(sender, record); });
        return true;
    }
};

struct ForwardStartdVerifyInboundTransaction : FromRegionManager<InboundTransAction> {
    static constexpr const char* Operation = "virtual void ForwardStartdVerifyInboundTransaction::do_command()";

    bool do_command() override
    {
        int count = 0;
        if (!stream->get(count))
            return failure("%s: Cannot receive host list count from %s.\n", Operation, peerName());
        const Ref<HostTable> startds = receiveHostNames(*stream, count, Operation);
        // A null table means that the names could not be received, and nothing is then added for
        // verification. The names are filed under the sender's region, not one stated in the
        // request.
        if (startds)
            theResMgr().verification.addStartdListToVerify(*startds, ResMgrMachine::of(*machine).getMyRegion());
        return startds != nullptr;
    }
};

} // namespace

void addRegionManagerRequests(CommandTable& commands)
{
    commands.add<RegMgrNotifyCommand>(RegMgrNotifyCmd, "RegMgrNotifyCmd");
    commands.add<RegMgrInfoInboundTransaction>(RegmgrInfoTransaction, "RegionMgrInfo");
    commands.add<ForwardStartdInfoInboundTransaction>(ForwardStartdInfoTransaction, "ForwardStartdInfo");
    commands.add<HeartbeatStatusInboundTransaction>(SendHeartbeatStatusCmd, "HeartbeatStatus");
    commands.add<ForwardStartdVerifyInboundTransaction>(ForwardStartdVerifyCmd, "ForwardStartdVerify");
}

} // namespace resmgr
