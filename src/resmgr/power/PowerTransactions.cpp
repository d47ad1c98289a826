// Reports of woken nodes, the regions' query for power states, and the notices of new states.
#include "resmgr/power/PowerTransactions.h"

#include "resmgr/ResMgrDaemon.h"
#include "resmgr/power/ChangePowerMode.h"

namespace resmgr {

namespace {

constexpr int NoticeRetries = 2;
// How the trace names the writers of the notice and of the local request.
constexpr const char* NoticeName = "virtual void ChgPowerStateRetCodeOutboundTransaction::do_command()";
constexpr const char* LocalRequestName = "virtual void ChangePowerModeLocalTransaction::do_command()";

bool hasRegions()
{
    return !QvMachine::local().getMyRegion().empty();
}

bool isRegionManager(const Machine& machine)
{
    return QvCluster::this_cluster().isAnyRegionsManager(machine);
}

// A count, the names, and as many states. `sender` names the failures.
bool sendStates(QvStream& stream, const Strings& nodes, const std::vector<PowerStates>& states, const char* sender)
{
    if (!stream.put(static_cast<int>(nodes.size())))
        return failure("%s: Error sending host list size. \n", sender);
    if (!putEach(stream, nodes))
        return failure("%s: Error sending host list. \n", sender);
    for (size_t index = 0; index < nodes.size(); ++index) {
        dprintfx(Debug::Progress, "[EA]: node = %s, state = %d\n", nodes[index].c_str(), states[index]);
        if (!stream.put(states[index]))
            return failure("%s: Error sending power state. \n", sender);
    }
    return stream.endofrecord();
}

// A node is awake again.
class SendPowerModeCmdInboundTransaction : public Concurrent<InboundTransAction> {
public:
    bool do_command() override
    {
        dprintfx(Debug::Progress, "%s: recv power state from %s.\n", Name, peerName());
        if (!knowsEnergy(stream->getCommonVersion())) {
            dprintfx(Debug::Progress, "%s: leave.\n", Name);
            return false;
        }
        if (!theResMgr().power.S3_state()) {
            dprintfx(Debug::Progress, "%s: S3 function is disabled.\n", Name);
            return stream->skiprecord();
        }
        string name;
        if (!stream->receiveRecord(name))
            return failure("%s: Cannot receive power state from %s\n", Name, peerName());
        QvMachine* const node = QvMachine::find(hasRegions() ? name : machine->name);
        if (!node)
            return failure("%s: Failed to find startd machine %s\n", Name, name.c_str());
        if (node != machine && !isRegionManager(*machine))
            return failure("%s: %s is not a region manager, and cannot speak for %s.\n", Name, peerName(),
                           name.c_str());
        markAwake(*node);
        dprintfx(Debug::Progress, "%s: leave.\n", Name);
        return true;
    }

private:
    static constexpr const char* Name = "SendPowerModeCmdInboundTransaction";

    static void markAwake(QvMachine& node)
    {
        const MachineWriteLock hold(node);
        if (node.energy.powerState != PowerStateS2W) {
            dprintfx(Debug::Progress, "%s: Keep the current power state %d for %s as it is not in S3 state.\n", Name,
                     node.energy.powerState, node.name.c_str());
            return;
        }
        node.set_power_state(PowerWorking);
        dprintfx(Debug::Progress, "%s: Update CM to change %s's power state from suspend to working.\n", Name,
                 node.name.c_str());
        reportPowerStates({node.name}, PowerWorking);
    }
};

class GetPowerStateInboundTransaction : public Concurrent<InboundTransAction> {
public:
    // Where there is no answer the connection ends, so that the region manager does not wait for one.
    bool do_command() override
    {
        dprintfx(Debug::Progress, "%s: recv power state request from %s.\n", Name, peerName());
        if (!knowsEnergy(stream->getCommonVersion()))
            return false;
        if (!theResMgr().power.S3_state()) {
            dprintfx(Debug::Progress, "%s: S3 function is disabled.\n", Name);
            return false;
        }
        if (hasRegions() && !isRegionManager(*machine))
            return failure("%s: %s is not a region manager.\n", Name, peerName());
        string region;
        if (!stream->receiveRecord(region))
            return failure("%s: Cannot receive region name from %s\n", Name, peerName());

        dprintfx(Debug::Progress, "%s: Update regmgr %s (%s) with power states.\n", Name, peerName(), region.c_str());
        fill_node_ps_list(region);
        if (!sendStates(*stream, _nodes, _states, Name))
            return false;
        dprintfx(Debug::Progress, "%s: leave, host list size = %zu\n", Name, _nodes.size());
        return true;
    }

private:
    static constexpr const char* Name = "GetPowerStateInboundTransaction";

    void fill_node_ps_list(const string& region)
    {
        for (const QvMachine* const member : groupMembers()) {
            const MachineReadLock hold(*member);
            if (member->getMyRegion() != region)
                continue;
            _nodes.push_back(member->name);
            _states.push_back(member->energy.powerState);
        }
    }

    Strings _nodes;
    std::vector<PowerStates> _states;
};

} // namespace

void addPowerCommands(CommandTable& commands)
{
    commands.add<SendPowerModeCmdInboundTransaction>(SendPowerModeCmd, "SendPowerModeCmd");
    commands.add<ChangePowerModeCmdInboundTransaction>(ChangePowerModeCmd, "ChangePowerModeCmd");
    commands.add<GetPowerStateInboundTransaction>(GetPowerStateCmd, "GetPowerStateCmd");
}

bool centralManagerKnowsEnergy(const QvStream& stream)
{
    const Machine* const manager = theResMgr().getCmMachine();
    return manager && knowsEnergy(manager->getLastKnownVersion()) && knowsEnergy(stream.getCommonVersion());
}

bool putEach(QvStream& stream, const Strings& texts)
{
    return std::ranges::all_of(texts, [&](const string& text) { return stream.put(text); });
}

ChgPowerStateRetCodeOutboundTransaction::ChgPowerStateRetCodeOutboundTransaction(Strings nodes,
                                                                                 std::vector<PowerStates> states,
                                                                                 string stepId)
    : Concurrent(SendChgPowerStateRetCodeCmd, NoticeRetries),
      _nodelist(std::move(nodes)),
      _statelist(std::move(states)),
      _stepid(std::move(stepId))
{}

ChgPowerStateRetCodeOutboundTransaction::ChgPowerStateRetCodeOutboundTransaction(const Strings& nodes,
                                                                                 PowerStates state, string stepId)
    : ChgPowerStateRetCodeOutboundTransaction(nodes, std::vector(nodes.size(), state), std::move(stepId))
{}

bool ChgPowerStateRetCodeOutboundTransaction::do_command()
{
    dprintfx(Debug::Progress, "%s: begin.\n", NoticeName);
    const bool sent = forward();
    dprintfx(Debug::Progress, "%s: end.\n", NoticeName);
    return sent;
}

bool ChgPowerStateRetCodeOutboundTransaction::forward()
{
    if (!centralManagerKnowsEnergy(*stream))
        return stream->endofrecord();
    dprintfx(Debug::Progress, "%s: Forwarding power state change to CM.\n", NoticeName);
    if (!_stepid.empty() && !stream->put(_stepid))
        return failure("%s: Error sending step id to schedd. \n", NoticeName);
    return sendStates(*stream, _nodelist, _statelist, NoticeName);
}

void reportPowerStates(const Strings& nodes, PowerStates state)
{
    theResMgr().queueNegotiator(makeRef<ChgPowerStateRetCodeOutboundTransaction>(nodes, state));
}

void reportPowerStates(const Strings& nodes, const std::vector<PowerStates>& states)
{
    theResMgr().queueNegotiator(makeRef<ChgPowerStateRetCodeOutboundTransaction>(nodes, states));
}

bool ChangePowerModeLocalTransaction::do_command()
{
    dprintfx(Debug::Progress, "%s: begin.\n", LocalRequestName);
    const char* const unsent = !stream->put(QV_XactResd)  ? "the source from which the transaction comes"
                               : !stream->put(POWER_WAKE) ? "power state"
                               : !stream->put(static_cast<int>(_hostlist.size())) ? "compute node list size"
                               : !putEach(*stream, _hostlist)                     ? "compute node list"
                               : !stream->endofrecord()                           ? "end of record flag"
                                                                                  : nullptr;
    if (unsent)
        return failure("Error: %s: Failed to send %s.\n", LocalRequestName, unsent);
    dprintfx(Debug::Progress, "%s: end.\n", LocalRequestName);
    return true;
}

} // namespace resmgr
