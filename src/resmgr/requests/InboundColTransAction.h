// The bases of the requests in which other daemons report.
#pragma once

#include "cluster/QvCluster.h"
#include "resmgr/ResMgrMachine.h"

namespace resmgr {

// Marks the sending machine as heard from. A heavy report is only taken off the connection, as one datum; the
// sender's local queue decodes and applies it, so that one machine's reports stay in order.
class InboundColTransAction : public InboundTransAction {
public:
    void log_trans_start() override
    {
        if (command() != RemoteScheddResetCmd)
            peer().markHeardFrom();
    }

protected:
    ResMgrMachine& peer() const { return ResMgrMachine::of(*machine); }
};

// Takes it from a daemon on any candidate for any region: a report may overtake the notice that its sender is active.
template <class Base>
struct FromRegionManager : Concurrent<Base> {
    bool accepts(const Caller& sender) const override
    {
        return sender.isDaemon() && QvCluster::this_cluster().isAnyRegionsManager(*this->machine);
    }
};

} // namespace resmgr
