// What the masters, the configuration hosts and the central manager ask and tell.
#include "db/Hosts.h"
#include "process/StartdOrder.h"
#include "resmgr/ResMgrDaemon.h"
#include "resmgr/queries/UserCommand.h"
#include "resmgr/requests/InboundColTransAction.h"
#include "resmgr/requests/Requests.h"

namespace resmgr {

namespace {

// Handles the announcement of a new central manager, two listings of hosts and the central
// managers' startd orders. The announcement changes the daemon's state under the configuration
// write lock, while the listings only read and reply. Who may ask differs: anybody may list the
// schedds, an announcement must come from a daemon that is local or among resourceManagers, and
// the orders need a daemon on one of centralManagers. addManagerRequests binds the classes to
// their commands.
class CMnotifyCommand : public Concurrent<InboundColTransAction> {
public:
    bool accepts(const Caller& sender) const override
    {
        return sender.isDaemon() && (machine->isLocal() || machine->isAmong(settings().resourceManagers));
    }

    bool do_command() override
    {
        // The write lock is released when changeCentralManager returns, so the energy information
        // goes out without it. It goes out even when the name could not be read; only the returned
        // value tells the two cases apart.
        const bool changed = changeCentralManager();
        theResMgr().energy.forwardEnergyAwareInfo();
        return changed;
    }

private:
    bool changeCentralManager()
    {
        string central_manager;
        if (!stream->get(central_manager))
            return failure("CM_NOTIFY: Can't receive CM name from master.\n");
        dprintfx(Debug::Trace, "@@@ CMnotifyResd cm %s\n", central_manager.c_str());
        dprintfx(Debug::Always, "CM_NOTIFY: Received new central manager %s.\n", central_manager.c_str());
        const ConfigWriteLock configuration;
        theResMgr().cmChange(central_manager);
        return true;
    }
};

// A listing, and so open to anybody: the schedds to which jobs can be submitted.
class GetActiveScheddsInboundTransaction : public UserCommand {
public:
    bool accepts(const Caller&) const override { return true; }

    bool do_command() override
    {
        dprintfx(Debug::Trace, "@@@ GetActiveScheddsCmd\n");
        // takesJobs lets go of each machine's lock before the name is written. A failed write is
        // logged and the loop goes on, so the result rests on the ending alone. Nothing here sets
        // CmdUser, so that ending is EndForNobody.
        for (const ResMgrMachine* const schedd : ResMgrMachine::current())
            if (takesJobs(*schedd) && !stream->put(Element::allocate_string(schedd->name)))
                dprintfx(Debug::Always, "Cannot send schedd name %s\n", schedd->name.c_str());
        return send_ending_integer();
    }

private:
    static bool takesJobs(const QvMachine& machine)
    {
        // Both conditions are read under one lock, so they belong to the same moment.
        const MachineReadLock hold(machine);
        return machine.config.publicSchedd && machine.scheddState == scheddRunning;
    }
};

class QueryRegisteredHostsInboundTransaction : public Concurrent<InboundColTransAction> {
public:
    static constexpr const char* Operation = "virtual void QueryRegisteredHostsInboundTransaction::do_command()";

    bool do_command() override
    {
        dprintfx(Debug::Trace, "@@@ QueryRegisteredHosts transaction received from %s\n", peerName());
        if (!settings().fromDatabase())
            return failure("%s: Configuration host %s queried registered machine list but config database is not in "
                           "use\n",
                           Operation, peerName());
        const Strings hosts = withConfiguredHosts(registeredHosts());
        dprintfx(Debug::Forwarding, "Registered hostlist size =%zu\n", hosts.size());
        for (size_t index = 0; index < hosts.size(); ++index)
            dprintfx(Debug::Forwarding, "Found registered host[%zu]=%s in list\n", index, hosts[index].c_str());
        return stream->sendRecord(hosts) ||
               failure("%s: Cannot send the registered hosts to %s.\n", Operation, peerName());
    }

private:
    static Strings withConfiguredHosts(Strings hosts)
    {
        // The set starts with the registered names, and insert tells whether a name is new, so a
        // host in several groups is added once. Registered hosts a and b with current members b
        // and c give a, b, c. Members that are not current are left out.
        std::unordered_set<string> listed(hosts.begin(), hosts.end());
        for (const QvMachineGroup* const group : QvMachineGroup::all())
            for (const QvMachine* const member : group->memberMachines())
                if (member->isCurrent() && listed.insert(member->name).second) {
                    dprintfx(Debug::Forwarding, "Merging configured host %s to registered hosts\n",
                             member->name.c_str());
                    hosts.push_back(member->name);
                }
        return hosts;
    }
};

struct CentralManagersOrder : StartdOrderInboundTransaction {
    CentralManagersOrder()
        : StartdOrderInboundTransaction({"ResMgrDaemon", "CM", processVerifyStartds, processConfirmDrainStartds})
    {}

    bool accepts(const Caller& sender) const override
    {
        return sender.isDaemon() && machine->isAmong(settings().centralManagers);
    }
};

} // namespace

void addManagerRequests(CommandTable& commands)
{
    commands.add<CMnotifyCommand>(CMnotifyCmd, "CMnotifyResd");
    commands.add<GetActiveScheddsInboundTransaction>(GetActiveScheddsCmd, "GetActiveScheddsCmd");
    commands.add<QueryRegisteredHostsInboundTransaction>(QueryRegisteredHostsCmd, "QueryRegisteredHosts");
    // One class serves both orders, so its two entries each carry a third argument that names the
    // transaction.
    commands.add<CentralManagersOrder>(VerifyStartdCmd, "VerifyStartdCmd", "VerifyStartdsInboundTransaction");
    commands.add<CentralManagersOrder>(ConfirmStartdDrainCmd, "ConfirmStartdDrainCmd",
                                       "ConfirmStartdDrainInboundTransaction");
}

} // namespace resmgr
