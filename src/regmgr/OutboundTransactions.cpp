// Writing the region manager's requests, and acting on their replies.
#include "regmgr/OutboundTransactions.h"

#include "cluster/Reports.h"
#include "process/ChangedMachines.h"
#include "regmgr/RegMgrDaemon.h"

namespace regmgr {
namespace {

// Writes the region manager's requests to the resource manager and the startds, and acts on the
// replies. A request typically writes its data, ends the record and then reads a reply where one
// is due; returning false marks it as failed. Some requests lead to others: registration asks for
// the machines' data to be refreshed and queues the request for coefficients, and a sign of life
// that is not recognized leads back to registration. What is learned about energy and power is
// kept in theRegMgr().energy.
constexpr int NotRecognized = -1;

string resourceManagerName()
{
    return theRegMgr().managerOf(ManagerRole::Resource);
}

// Decides whether do_command waits for an acknowledgement. Versions 223 to 229 and those from 232
// on give true; 222, 230 and 231 give false, and nothing is read from them.
bool acknowledgesRegionInfo(int version)
{
    return (version >= 223 && version <= 229) || version > 231;
}

// The group's lock is held only for the comparison, so the answer is a snapshot. ownRegion() also
// needs the caller to hold the configuration lock.
bool isInOwnRegion(const QvMachineGroup& group)
{
    const ReadLock hold(group.lock(), group.name.c_str());
    return group.config.region == ownRegion();
}

void receiveCoefficients(QvStream& stream)
{
    // Decoded into a new object that is stored only once complete, so a failed read leaves the
    // coefficients already held untouched.
    const Ref<QvCoEfficients> received = makeRef<QvCoEfficients>();
    if (!stream.get(*received))
        return dprintfx(Debug::Always, "ENERGY: Error while receiving node coefficients from %s .\n",
                        resourceManagerName().c_str());
    theRegMgr().energy.storeCoefficients(received);
    // The local reference keeps the object alive for the display below, even if another thread
    // replaces the stored coefficients meanwhile.
    const void* const address = received.get();
    dprintfx(Debug::Progress, "%s: The energy function is enabled!\n", __PRETTY_FUNCTION__);
    dprintfx(Debug::Progress, "%s: dump the data received %p!\n", __PRETTY_FUNCTION__, address);
    dprintfx(Debug::Progress, "%s: get the data %p!\n", __PRETTY_FUNCTION__, address);
    received->displayCoEfficients();
}

// Items whose count has been read already. Memory grows only with those that arrive.
template <class Item>
bool receiveItems(QvStream& stream, int count, std::vector<Item>& items)
{
    // A count of zero or less reads nothing and succeeds. The element is added before it is read,
    // so if the third of three fails, the vector already has three entries, the last not properly
    // filled; callers must discard it on false.
    while (count-- > 0)
        if (!stream.get(items.emplace_back()))
            return false;
    return true;
}

bool receivePowerStates(QvStream& stream)
{
    int count = 0;
    Strings nodes;
    std::vector<PowerStates> states;
    // The conditions do the reading, in the order of the record: count, hosts, states. The chain
    // stops at the first failure and names it. Both lists are read with the same count, so they
    // have equal length when nothing is missing.
    const char* const missing = !stream.get(count)                     ? "size of host list"
                                : !receiveItems(stream, count, nodes)  ? "host list"
                                : !receiveItems(stream, count, states) ? "power state list"
                                                                       : nullptr;
    if (missing) {
        dprintfx(Debug::Progress, "%s: Failed to receive %s.\n", __PRETTY_FUNCTION__, missing);
        return false;
    }
    // Stored only when both lists are complete. If skipping the rest of the record then fails, the
    // request fails but the states stay stored.
    theRegMgr().energy.storePowerStates(nodes, states);
    dprintfx(Debug::Progress, "%s: Leave, host list size = %d.\n", __PRETTY_FUNCTION__, count);
    return stream.skiprecord();
}

} // namespace

bool RegMgrnotifyRESDOutboundTransaction::do_command()
{
    dprintfx(Debug::Trace, "RegMgrnotifyRESDOutboundTransaction\n");
    const QvRegion* const configured = QvCluster::this_cluster().getRegion(ownRegion());
    if (!configured) {
        dprintfx(Debug::Always, "%s: The region \"%s\" of this machine is not configured, and is not announced.\n",
                 dprintf_command(), ownRegion().c_str());
        return true; // a retry would find the same; the next configuration announces again
    }
    // A fresh region carries just the name, the manager list and the heartbeat settings, and the
    // configured one is left unchanged.
    QvRegion region;
    region.name = configured->name;
    region.set_region_mgr_list(configured->get_region_mgr_list());
    region.setAdapterHeartbeat(settings().adapterHeartbeatInterval, settings().adapterHeartbeatRetries);

    dprintfx(Debug::Progress, "%s: notify resource manager %s that %s is the manager of region %s\n",
             __PRETTY_FUNCTION__, resourceManagerName().c_str(), localHostName().c_str(), region.name.c_str());
    if (!stream->put(region))
        return failure("RegMgrnotifyRESDOutboundTransaction: Failed to send QvRegion object.\n");
    if (!stream->endofrecord())
        return failure("RegMgrnotifyRESDOutboundTransaction: Failed to send endofrecord.\n");
    // The notice makes the resource manager forget the adapters' states, and it may be one that knows no machine yet.
    refreshStartdInfo();
    if (remoteVersion() >= FirstEnergyVersion) {
        // Noted before the request is queued, so that the note cannot come after the answer.
        theRegMgr().energy.noteCoefficientsRequested();
        theRegMgr().queueResourceManager(makeRef<GetEnergyCoefficientsOutboundTransaction>());
    }
    return true;
}

bool RegMgrInfoOutboundTransAction::do_command()
{
    if (!stream->endofrecord())
        return failure("%s: Failed to send endofrecord to resource manager.\n", __PRETTY_FUNCTION__);
    // Preset to 1, so a peer that sends no acknowledgement counts as one that recognizes this
    // daemon. Only -1 triggers a new registration, and the request itself still succeeds, since it
    // did arrive.
    int ack = 1;
    if (acknowledgesRegionInfo(remoteVersion()) && !receive_ack(ack))
        return failure("%s: Failed to receive acknowledgement from resource manager.\n", __PRETTY_FUNCTION__);
    if (ack == NotRecognized) {
        dprintfx(
            Debug::Always,
            "%s: The resource manager does not recognize this region manager. Initiating a RegMgrNotify transaction.\n",
            __PRETTY_FUNCTION__);
        theRegMgr().registerAgain();
    }
    return true;
}

bool ForwardStartdInfoOutboundTransaction::do_command()
{
    dprintfx(Debug::Daemon | Debug::Forwarding,
             "FORWARD_STARTD_INFO: Preparing startd info buffer to send to resource manager.\n");
    // The writer encodes for the peer by the stream's route flag. Groups of other regions are
    // skipped, while a group that cannot be added, or a record that cannot be finished, fails the
    // request before anything is sent.
    ForwardedRecordWriter writer(stream->routeFlag());
    for (QvMachineGroup* const group : QvMachineGroup::all())
        if (isInOwnRegion(*group) && !writer.addGroup(*group))
            return false;
    const std::optional<datum> data = writer.finish();
    return data && sendForwardedRecord(*stream, *data);
}

// Encoding has cleared the change bits of what did not arrive.
OutboundTransAction::_reinit_rc ForwardStartdInfoOutboundTransaction::reInit()
{
    refreshStartdInfo();
    return OutboundTransAction::reInit();
}

bool GetEnergyCoefficientsOutboundTransaction::do_command()
{
    dprintfx(Debug::Progress, "%s: Enter\n", __PRETTY_FUNCTION__);
    dprintfx(Debug::Progress, "RegMgr: get coefficients from Resource Manager.\n");
    // A failure here is only logged; the read of the reply below decides whether the request goes
    // on.
    if (!stream->endofrecord())
        dprintfx(Debug::Always, "GetEnergyCoefficients: Failed to send endofrecord.\n");
    int hasEnergyData = RegionEnergy::Unknown;
    if (!stream->get(hasEnergyData))
        return false;

    // A resource manager outside any region leaves the S3 state out.
    int s3State = 0;
    // If this read fails, s3State stays 0 and S3 is set to disabled. The coefficients come after
    // this field, so they are read only when it arrived.
    const bool withS3State = stream->get(s3State);
    theRegMgr().energy.setS3Enabled(s3State != 0);
    dprintfx(Debug::Progress, "%s: resmgr has energy data = %d, s3 state = %d.\n", __PRETTY_FUNCTION__, hasEnergyData,
             s3State);
    // A reply of Held without the S3 state stores no coefficients. Disabled is noted with or
    // without it, and any other value leaves the coefficients as they were.
    if (hasEnergyData == RegionEnergy::Held && withS3State) {
        receiveCoefficients(*stream);
    } else if (hasEnergyData == RegionEnergy::Disabled) {
        theRegMgr().energy.noteDisabled();
        dprintfx(Debug::Progress, "%s: The energy function is disabled!\n", __PRETTY_FUNCTION__);
    }
    dprintfx(Debug::Progress, "Leave %s:\n", __PRETTY_FUNCTION__);
    return stream->skiprecord();
}

// Keeps its own copy of the mode, because the request is sent later from a queue and may be sent
// again on a retry.
SendPowerModeOutboundTransaction::SendPowerModeOutboundTransaction(const string& mode)
    : OutboundTransAction(SendPowerModeCmd, Retries), data(mode)
{
    dprintfx(Debug::Progress, "SendPowerModeOutboundTransaction: send power state to %s.\n", "resource manager");
}

bool SendPowerModeOutboundTransaction::do_command()
{
    constexpr const char* Receiver = "Resource Manager";
    dprintfx(Debug::Progress, "%s: Enter, send powerworking to %s\n", __PRETTY_FUNCTION__,
             resourceManagerName().c_str());
    if (!stream->put(data))
        return failure("SendPowerModeOutboundTransaction: Failed to send machine's power state to %s.\n", Receiver);
    if (!stream->endofrecord())
        return failure("SendPowerModeOutboundTransaction: Failed to send endofrecord to %s.\n", Receiver);
    dprintfx(Debug::Progress, "Leave %s:\n", __PRETTY_FUNCTION__);
    return true;
}

bool GetPowerStateOutboundTransaction::do_command()
{
    // An older peer is sent nothing, and returning true keeps this from counting as a failure.
    if (remoteVersion() < FirstEnergyVersion)
        return true;
    dprintfx(Debug::Progress, "%s: Enter\n", __PRETTY_FUNCTION__);
    const string region = ownRegion();
    if (!stream->put(region))
        return failure("%s: Failed to send region name %s.\n", __PRETTY_FUNCTION__, region.c_str());
    if (!stream->endofrecord())
        return failure("%s: Failed to send endofrecord.\n", __PRETTY_FUNCTION__);
    dprintfx(Debug::Progress, "%s: Send region name %s to resmgr.\n", __PRETTY_FUNCTION__, region.c_str());
    return receivePowerStates(*stream);
}

bool AdapterHeartbeatMap::do_command()
{
    dprintfx(Debug::Trace, "AdapterHeartbeatMap OutboundTransaction\n");
    if (!stream->put(adapterHeartbeat))
        return failure("AdapterHeartbeatMap: Failed to send heartbeat map to startd.\n");
    if (!stream->endofrecord())
        return failure("AdapterHeartbeatMap: Failed to send endofrecord to startd.\n");
    // Only the arrival of the acknowledgement matters here; its value is not examined.
    int ack = 0;
    return receive_ack(ack) || failure("AdapterHeartbeatMap: Failed to receive acknowledgement.\n");
}

} // namespace regmgr
