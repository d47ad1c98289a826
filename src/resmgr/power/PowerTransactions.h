// The requests that carry power states to and from the resource manager.
#pragma once

#include "cluster/QvMachine.h"
#include "fwork/CommandTable.h"

namespace resmgr {

void addPowerCommands(CommandTable& commands);

// Tells the central manager the nodes' new power states, or a scheduler daemon which nodes of a step cannot be used.
class ChgPowerStateRetCodeOutboundTransaction : public Concurrent<OutboundTransAction> {
public:
    ChgPowerStateRetCodeOutboundTransaction(Strings nodes, std::vector<PowerStates> states, string stepId = {});
    ChgPowerStateRetCodeOutboundTransaction(const Strings& nodes, PowerStates state, string stepId = {});

    bool do_command() override;

private:
    bool forward();

    const Strings _nodelist;
    const std::vector<PowerStates> _statelist;
    const string _stepid;
};

// Queue such a notice to the central manager.
void reportPowerStates(const Strings& nodes, PowerStates state);
void reportPowerStates(const Strings& nodes, const std::vector<PowerStates>& states);

// A wake request that the daemon sends to itself.
class ChangePowerModeLocalTransaction : public Concurrent<OutboundTransAction> {
public:
    explicit ChangePowerModeLocalTransaction(Strings hosts)
        : Concurrent(ChangePowerModeCmd), _hostlist(std::move(hosts))
    {}

    bool do_command() override;

private:
    const Strings _hostlist;
};

// Older peers know nothing of energy and power.
inline bool knowsEnergy(int version)
{
    return version > 229;
}
// Whether both the central manager and the peer of the stream do.
bool centralManagerKnowsEnergy(const QvStream& stream);
// The texts without their count.
bool putEach(QvStream& stream, const Strings& texts);

} // namespace resmgr
