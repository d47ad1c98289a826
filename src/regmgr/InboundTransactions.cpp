// The requests of the region's startds, of the resource manager and of the master.
#include "regmgr/InboundTransactions.h"

#include "cluster/StartdRequests.h"
#include "process/StartdOrder.h"
#include "regmgr/OutboundTransactions.h"
#include "regmgr/RegMgrDaemon.h"

namespace regmgr {
namespace {

// Serves the requests that startds, the resource manager and the master send to the region
// manager. A handler reads its data from the stream in do_command and reaches the daemon's shared
// state through theRegMgr(). Changes to a startd's record or its monitoring are mostly handed as
// closures to that machine's local queue, so the request can end before they are applied. Orders
// from the resource manager fan out to the startds they name, and a change of resource manager
// makes the daemon register afresh. addInboundTransactions ties the command codes to these types.
constexpr int FirstVersionNamingTheManager = 238;

// From a startd, of whatever region. What changes its record goes through the machine's local queue, and so in order.
struct FromStartd : Concurrent<InboundTransAction> {
    RegMgrMachine& sender() const { return RegMgrMachine::of(*machine); }
};

// Applies the update in two queued steps: the first job decodes the record, and only if startdInfo
// returns true does it queue a second one that admits the machine, with a null adapter list
// because none was sent separately. The jobs capture the machine and the moved record, not this
// transaction, so they do not depend on the transaction still existing when they run.
struct StartdInfoInboundTransaction final : FromStartd {
    bool do_command() override
    {
        datum record;
        if (!stream->get(record))
            return failure("Cannot receive context buffer from startd at %s\n", peerName());
        dprintfx(Debug::Trace | Debug::Forwarding, "@@@ StartdInfo machine %s\n", peerName());
        sender().queueLocal([&startd = sender(), record = std::move(record)] {
            if (theRegMgr().startds.startdInfo(startd, record))
                startd.queueLocal([&startd] { theRegMgr().heartbeats.admit(startd, nullptr); });
        });
        return true;
    }
};

struct StartdShutdownCommand final : FromStartd {
    bool needsControl() const override { return true; }
    bool do_command() override
    {
        dprintfx(Debug::Trace | Debug::Always, "@@@ StartdShutdown machine %s\n", peerName());
        // Queued rather than done here, so that an update from the same startd that was queued
        // earlier is applied first and cannot raise the startd again after its shutdown.
        sender().queueLocal([&startd = sender()] { theRegMgr().startds.startdShutdown(startd); });
        return true;
    }
};

struct SendAllAdaptersInboundTransaction final : FromStartd {
    bool do_command() override
    {
        dprintfx(Debug::Trace, "@@@ SendAllAdaptersInboundTransaction\n");
        datum list;
        if (!stream->get(list))
            return failure("SendAllAdapters: Cannot receive machine's adapter list buffer from Startd at %s\n",
                           peerName());
        // The closure owns the list, and admit gets only a pointer to it, which is valid until the
        // job ends.
        sender().queueLocal(
            [&startd = sender(), list = std::move(list)] { theRegMgr().heartbeats.admit(startd, &list); });
        return true;
    }
};

// Changes the machine's record alone, not what is monitored.
struct AdapterStatusInboundTransaction final : FromStartd {
    bool do_command() override
    {
        dprintfx(Debug::Trace, "@@@ AdapterStatusInboundTransaction\n");
        // The record is decoded straight into the live machine on this thread, not through the
        // local queue, so the write lock is taken before the read and held until it has ended.
        const MachineWriteLock hold(sender());
        return stream->get(sender()) ||
               failure(
                   "AdapterStatusInboundTransaction::do_command: Error receiving machine context from Startd at %s\n",
                   peerName());
    }
};

struct RemoveStartdMonitoringInboundTransaction final : FromStartd {
    bool do_command() override
    {
        dprintfx(Debug::Trace, "@@@ RemoveStartdMonitoringInboundTransaction\n");
        // The local name is the default for peers that send none. A startd at version 237 skips
        // the read and so counts as addressing this daemon, while one at 238 must supply a name,
        // and a failed read ends the request.
        string target = localHostName();
        if (stream->getCommonVersion() >= FirstVersionNamingTheManager && !stream->get(target))
            return failure("%s: Can't receive region manager name.\n", __PRETTY_FUNCTION__);
        // A request meant for another manager is logged and dropped, but still succeeds, since it
        // was received in full.
        if (Machine::nameCompare(target, localHostName()) == 0)
            sender().queueLocal([&startd = sender()] { theRegMgr().heartbeats.intake.stopMonitoring(startd); });
        else
            dprintfx(Debug::Always, "%s: The target region manager, %s, is not this machine, %s.\n",
                     __PRETTY_FUNCTION__, target.c_str(), localHostName().c_str());
        return true;
    }
};

struct GetEnergyCoEfficientsCommand final : FromStartd {
    bool do_command() override
    {
        dprintfx(Debug::Progress, "%s: Enter\n", __PRETTY_FUNCTION__);
        dprintfx(Debug::Progress, "RegMgr: get coefficients request from stard %s.\n", peerName());
        const auto [hasEngData, coefficients] = theRegMgr().energy.answerForStartd();
        dprintfx(Debug::Progress, "%s: send back hasEngData %d to startd.\n", __PRETTY_FUNCTION__, hasEngData);
        // The flag goes out in every case, because it tells the startd whether coefficients
        // follow. They are dereferenced only when the flag is Held; for other values the record
        // ends right after the flag.
        if (!stream->put(hasEngData) || (hasEngData == RegionEnergy::Held && !stream->put(*coefficients)) ||
            !stream->endofrecord())
            return failure("ENERGY:%s: Cannot send end of record for node %s.\n", __PRETTY_FUNCTION__, peerName());
        dprintfx(Debug::Progress, "%s: Leave\n", __PRETTY_FUNCTION__);
        return true;
    }
};

struct SendPowerModeCmdInboundTransaction final : FromStartd {
    bool do_command() override
    {
        dprintfx(Debug::Progress, "SendPowerModeCmdInboundTransaction: recv power mode from compute node %s.\n",
                 peerName());
        // Nothing is read from a peer below version 230, and nothing is passed on, yet the request
        // succeeds.
        if (string mode; stream->getCommonVersion() >= FirstEnergyVersion) {
            if (!stream->get(mode))
                return failure("Cannot receive power mode from startd at %s\n", peerName());
            // Forwarding is only queued, so the startd does not learn whether the resource manager
            // received the mode.
            theRegMgr().queueResourceManager(makeRef<SendPowerModeOutboundTransaction>(mode));
        }
        dprintfx(Debug::Progress, "SendPowerModeCmdInboundTransaction: leave.\n");
        return true;
    }
};

// Any machine that may be the resource manager: this daemon may not have heard of a fail-over yet.
bool isResourceManager(const Caller& sender, const Machine& machine)
{
    return sender.isDaemon() && machine.isAmong(settings().resourceManagers);
}

// Gives queueVerifyCommandsToStartds the signature that StartdOrder's handlers need. The table is
// dereferenced unchecked, so it must not be null.
void processVerifyStartds(const Ref<HostTable>& hosts)
{
    queueVerifyCommandsToStartds(*hosts);
}

void processConfirmDrainStartds(const Ref<HostTable>& hosts)
{
    queueConfirmDrainCommandsToStartds(*hosts);
}

// One type serves both VerifyStartdCmd and ConfirmStartdDrainCmd: the base is given a handler for
// each, and this class adds only the rule on who may send them.
struct StartdOrder final : StartdOrderInboundTransaction {
    StartdOrder()
        : StartdOrderInboundTransaction(
              {"RegMgrDaemon", "Resource Manager", processVerifyStartds, processConfirmDrainStartds})
    {}

    bool accepts(const Caller& sender) const override { return isResourceManager(sender, *machine); }
};

struct StartdVerifyAckInboundTransaction final : Concurrent<InboundTransAction> {
    bool accepts(const Caller& sender) const override { return isResourceManager(sender, *machine); }

    bool do_command() override
    {
        int count = 0;
        if (!stream->get(count))
            return failure("%s: Cannot receive count of startd hosts.\n", __PRETTY_FUNCTION__);
        const Ref<HostTable> verified_startds = receiveHostNames(*stream, count, __PRETTY_FUNCTION__);
        if (!verified_startds)
            return false;
        // Acknowledged before anything is queued, so if the acknowledgement cannot be sent, no
        // startd is told.
        if (!send_ack(1))
            return failure("%s: Cannot send acknowledgement.\n", __PRETTY_FUNCTION__);
        const Strings names = verified_startds->names();
        for (const string& name : names)
            if (QvMachine* const startd = QvMachine::get(name))
                startd->queueStartd(startdVerifyAck(nullptr));
        // The names are joined only when thread debugging is on, and otherwise the list is left
        // empty. It holds all names received, including those passed over above.
        dprintfx(Debug::Daemon, "%s: Verification acknowledgements queued to: %s\n", __PRETTY_FUNCTION__,
                 debugOn(Debug::Threads) ? join(names, ", ").c_str() : "");
        return true;
    }
};

struct RESDnotifyInboundTransaction final : InboundTransAction {
    // It redirects the whole region, so only the masters that could run this daemon are believed.
    bool accepts(const Caller& sender) const override
    {
        return sender.isDaemon() &&
               (machine->isLocal() || QvCluster::this_cluster().checkRegionManager(ownRegion(), machine->name));
    }

    bool do_command() override
    {
        dprintfx(Debug::Trace, "@@@ RESDnotifyInboundTransaction\n");
        string resource_manager;
        if (!stream->get(resource_manager))
            return failure("RESD_NOTIFY: Can't receive RESD name from master.\n");
        dprintfx(Debug::Always, "RESDnotifyStartd resmgr %s\n", resource_manager.c_str());
        RegMgrDaemon& daemon = theRegMgr();
        {
            // The lock covers only the change itself and is released before the notices are
            // queued. The change must come first, so that they are queued with the new resource
            // manager in place.
            const ConfigWriteLock configuration;
            daemon.resdChange(resource_manager);
        }
        daemon.registerAgain();
        // Queued after the registration from registerAgain, so that the sign of life follows the
        // notice that introduces this daemon. An answer of not recognized would start another
        // registration.
        daemon.queueResourceManager(makeRef<RegMgrInfoOutboundTransAction>());
        return true;
    }
};

} // namespace

// StartdOrder is entered twice, once for each of its command codes, with a third argument that
// gives each entry its own transaction name.
void addInboundTransactions(CommandTable& commands)
{
    commands.add<SendAllAdaptersInboundTransaction>(SendAllAdapters, "SendAllAdapters");
    commands.add<AdapterStatusInboundTransaction>(AdapterStatusCmd, "AdapterStatus");
    commands.add<RemoveStartdMonitoringInboundTransaction>(RemoveStartdMonitoringCmd, "RemoveStartdMonitoring");
    commands.add<RESDnotifyInboundTransaction>(RESDnotifyCmd, "RESDnotify");
    commands.add<StartdInfoInboundTransaction>(StartdInfoTransaction, "StartdInfo");
    commands.add<StartdShutdownCommand>(StartdShutdownCmd, "StartdShutdown");
    commands.add<GetEnergyCoEfficientsCommand>(GetEnergyCoEfficientsCmd, "GetNodeCoEfficients");
    commands.add<SendPowerModeCmdInboundTransaction>(SendPowerModeCmd, "SendPowerModeCmd");
    commands.add<StartdVerifyNeededInboundTransaction>(StartdVerifyNeededCmd, "StartdVerifyNeeded");
    commands.add<StartdVerifyAckInboundTransaction>(StartdVerifyAckCmd, "StartdVerifyAck");
    commands.add<StartdOrder>(VerifyStartdCmd, "VerifyStartdCmd", "VerifyStartdsInboundTransaction");
    commands.add<StartdOrder>(ConfirmStartdDrainCmd, "ConfirmStartdDrainCmd", "ConfirmStartdDrainInboundTransaction");
}

} // namespace regmgr
