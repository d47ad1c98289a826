// The requests that concern the manager roles. Each class serves all three.
#include "master/Commands.h"
#include "master/Master.h"

namespace master {

namespace {

// Receives the messages by which masters and local daemons settle who holds a manager role, and
// hands each to the FailoverRole that its template argument picks. The two add functions at the
// end enter the classes in a command table under their transaction codes. An arriving command runs
// do_command, which traces it, reads a manager name where the message carries one, and calls the
// role. For the region role, heartbeats and notices first pass the check below, so that a machine
// not entitled to manage this region does not reach the role through them.
bool mayManageThisRegion(const string& machine)
{
    return QvCluster::this_cluster().checkRegionManager(QvMachine::local().getMyRegion(), machine);
}

// The role is fixed at compile time, so one body serves three transaction codes and a test on
// Which has the same outcome throughout an instantiation.
template <ManagerRole Which>
class RoleCommand : public InboundTransAction {
protected:
    static FailoverRole& role() { return theMaster().role(Which); }
    static const RoleTraits& traits() { return traitsOf(Which); }

    // What was received is named as the kind of transaction unless it is given.
    void trace(const char* kind, const char* prefix = "CommandIn::do_command: ", const char* received = nullptr) const
    {
        // The numbered arguments let the tag appear twice. For the tag RESD, kind "request" and
        // received "_request" the line begins "RESDrequestCommandIn::do_command: Received
        // RESD_request from machine".
        dprintfx(Debug::Progress, "%1$s%2$s%3$sReceived %1$s%4$s from machine = %5$s\n", traits().tag, kind, prefix,
                 received ? received : kind, peerName());
        dprintfx(Debug::Trace, "@@@ %s%s machine %s\n", traits().tag, kind, peerName());
    }

    bool receiveName(string& manager, const char* prefix, const char* kind)
    {
        // An empty name counts as a failed receipt, so no caller passes one on to a role.
        if (!stream->receiveRecord(manager) || manager.empty())
            return failure("%s_%s: Cannot receive %s name.\n", prefix, kind, traits().words);
        // The role compares names as whole strings with its candidates and its last known manager,
        // so the name is brought into its full form first.
        manager = formFullHostname(manager);
        return true;
    }
};

template <ManagerRole Which>
struct HeartbeatCommandIn : RoleCommand<Which> {
    bool do_command() override
    {
        this->trace("heartbeat");
        // The message carries no name; the sender is the machine that the transaction belongs to.
        const string& sender = this->machine->name;
        if (Which == ManagerRole::Region && !mayManageThisRegion(sender))
            return failure("BAD_REGMGR_HEARTBEAT: Received a bad RegMgrheartbeat from machine %s, which cannot be the "
                           "region manager for local machine. So I will ignore this message\n",
                           sender.c_str());
        this->role().heartbeat(sender);
        return true;
    }
};

// A datagram has nothing but its source to show, and only a master, as root, sends from a reserved port: the
// listener serves no other.
template <ManagerRole Which>
struct HeartbeatDatagram : HeartbeatCommandIn<Which> {
    bool accepts(const Caller&) const override { return true; }
};

// From this machine it is the manager daemon's announcement of itself, and names nobody.
template <ManagerRole Which>
struct NotifyCommandIn : RoleCommand<Which> {
    bool do_command() override
    {
        this->trace("notify");
        // The two cases differ in what the stream holds: adopt reads a name, and for a local
        // notice it would fail, because none was sent.
        return this->machine->isLocal() ? announce() : adopt();
    }

    bool announce()
    {
        if (Which == ManagerRole::Region && !mayManageThisRegion(localHostName()))
            return failure(
                "BAD_REGMGR_NOTIFY: Received a bad region manager notify from local RegMgr.But local machine "
                "cannot be the region manager for local machine. So I will ginore this notification.\n");
        dprintfx(Debug::Progress, "%s: Notification received from local %s. Forwarding notifications to the cluster.\n",
                 this->traits().announcer, this->traits().tag);
        // The role's notify is not called on this path; it is meant for a manager that speaks up
        // from elsewhere.
        theMaster().notifier.announce(Which);
        return true;
    }

    bool adopt()
    {
        const RoleTraits& traits = this->traits();
        string manager;
        if (!this->receiveName(manager, traits.capitalTag, "NOTIFY"))
            return false;
        // This has to come before notify, which may record the name as last known manager and
        // forward it to others.
        if (Which == ManagerRole::Region && !mayManageThisRegion(manager))
            return failure(
                "BAD_REGMGR_NOTIFY: Received a bad region manager notify from machine %s, which cannot be the "
                "region manager for local machine. So I will ignore this notification.\n",
                manager.c_str());
        dprintfx(Debug::Progress, "%s_NOTIFY: Received new %s: %s\n", traits.capitalTag, traits.words, manager.c_str());
        this->role().notify(manager);
        return true;
    }
};

template <ManagerRole Which>
struct RequestCommandIn : RoleCommand<Which> {
    bool do_command() override
    {
        this->trace("request", "CommandIn::do_command: ", "_request");
        // The reply is no part of this transaction: the role queues a notice to the requester, and
        // does so only while it is active.
        this->role().request(this->machine->name);
        return true;
    }
};

template <ManagerRole Which>
struct TimeoutCommand : RoleCommand<Which> {
    // The role compares the reported name with this machine's own last known manager and may mail
    // the administrator, so only a daemon of this machine is heard.
    bool accepts(const Caller& sender) const override { return sender.isDaemon() && this->machine->isLocal(); }

    bool do_command() override
    {
        this->trace("timeout", "Command::do_command: ");
        string manager;
        if (!this->receiveName(manager, this->traits().tag, "TIMEOUT"))
            return false;
        dprintfx(Debug::Progress, "%s_TIMEOUT: Received timeout on %s \"%s\"\n", this->traits().tag,
                 this->traits().words, manager.c_str());
        this->role().timeout(manager);
        return true;
    }
};

template <ManagerRole Which>
struct RetiringCommandIn : RoleCommand<Which> {
    bool do_command() override
    {
        this->trace("retiring", "Command::do_command:");
        // The sender is itself the alternate that steps down, so there is no name to receive.
        this->role().retiring(this->machine->name);
        return true;
    }
};

class MasterProtocolResetCommand : public InProtocolResetCommand {
public:
    bool do_command() override
    {
        constexpr int Retries = 3;
        dprintfx(Debug::Trace, "@@@ ProtocolReset\n");
        // The inherited part handles the message first; when it fails, the daemons are told
        // nothing.
        if (!InProtocolResetCommand::do_command())
            return false;
        // The lambda may capture this because send calls it before returning, once for each listed
        // daemon that runs here.
        theMaster().daemons.send({CM, STARTD, SCHEDD, RESD, REGMGR},
                                 [this] { return notice(ProtocolResetCmd, Retries, name, version); });
        return true;
    }
};

// No program of this system relays messages through a tree of masters, so their senders are told by the failure.
struct HierarchicalCommandIn : InboundTransAction {
    bool do_command() override
    {
        return failure("%s: %s from %s cannot be relayed.\n", MasterName, transaction_name(command()), peerName());
    }
};

// The logs name a role's class by the role's tag and what it does, as in "RESDnotifyCommandIn".
string roleClass(ManagerRole role, const char* suffix)
{
    // One operand must be a string, since two plain character pointers cannot be joined with +.
    return traitsOf(role).tag + string(suffix);
}

// Taking the class template as parameter lets the stream form and the datagram form share the same
// three codes. A heartbeat thus keeps its code when sendHeartbeats falls back from a datagram to a
// stream.
template <template <ManagerRole> class Heartbeat>
void addHeartbeats(CommandTable& commands)
{
    using enum ManagerRole;
    commands.add<Heartbeat<Central>>(CMheartbeatCmd, "CMheartbeat", roleClass(Central, "heartbeatCommandIn"));
    commands.add<Heartbeat<Resource>>(RESDheartbeatCmd, "RESDheartbeat", roleClass(Resource, "heartbeatCommandIn"));
    commands.add<Heartbeat<Region>>(RegMgrHeartbeatCmd, "RegMgrHeartbeat", roleClass(Region, "heartbeatCommandIn"));
}

// The codes come from the role's traits, but the names are passed in because their spelling
// differs between roles: "CMnotify" has a small n, "RegMgrNotify" a capital one.
template <ManagerRole Which>
void addRoleCommands(CommandTable& commands, const char* notify, const char* request, const char* timeout,
                     const char* retiring)
{
    const RoleTraits& traits = traitsOf(Which);
    commands.add<NotifyCommandIn<Which>>(traits.notify, notify, roleClass(Which, "notifyCommandIn"));
    commands.add<RequestCommandIn<Which>>(traits.request, request, roleClass(Which, "requestCommandIn"));
    commands.add<TimeoutCommand<Which>>(traits.timeout, timeout, roleClass(Which, "timeoutCommand"));
    commands.add<RetiringCommandIn<Which>>(traits.retiring, retiring, roleClass(Which, "retiringCommandIn"));
}

} // namespace

void addHeartbeatDatagrams(CommandTable& commands)
{
    addHeartbeats<HeartbeatDatagram>(commands);
}

// Finds the role by its heartbeat code, so that the role itself limits and writes the log lines. A
// datagram without a readable code, or with a code that is no role's heartbeat, passes unlogged
// here.
void dropForgedHeartbeat(const datum& request, const Address& source)
{
    int code = EOCMD;
    if (!QvStream(request).get(code))
        return;
    for (const ManagerRole which : {ManagerRole::Central, ManagerRole::Resource, ManagerRole::Region})
        if (traitsOf(which).heartbeat == code)
            theMaster().role(which).dropForgedHeartbeat(source);
}

void addFailoverCommands(CommandTable& commands)
{
    addHeartbeats<HeartbeatCommandIn>(commands);
    addRoleCommands<ManagerRole::Central>(commands, "CMnotify", "CMrequest", "CMtimeout", "CMretiring");
    addRoleCommands<ManagerRole::Resource>(commands, "RESDnotify", "RESDrequest", "RESDtimeout", "RESDretiring");
    addRoleCommands<ManagerRole::Region>(commands, "RegMgrNotify", "RegMgrRequest", "RegMgrTimeout", "RegMgrRetiring");
    commands.add<MasterProtocolResetCommand>(ProtocolResetCmd, "ProtocolReset");
    // One class stands under both codes; its failure text tells them apart through command().
    commands.add<HierarchicalCommandIn>(HierarchicalMessageCmd, "HierarchicalMessage", "HierarchicalMessageIn");
    commands.add<HierarchicalCommandIn>(HierarchicalFailureCmd, "HierarchicalFailure", "HierarchicalFailureIn");
}

} // namespace master
