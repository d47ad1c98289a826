// The request to suspend or wake a list of hosts.
#pragma once

#include "resmgr/power/PowerSwitch.h"

namespace resmgr {

// An administrator is told why each host was refused; a scheduler daemon, which hosts its step cannot use.
// Nothing is locked while the command runs and the nodes wake.
class ChangePowerModeCmdInboundTransaction : public Concurrent<InboundTransAction> {
public:
    bool accepts(const Caller& sender) const override { return sender.isAdministrator(); }
    bool do_command() override;

private:
    bool switchHosts();
    bool receive();
    bool isSenderGenuine() const;
    bool fromSchedd() const { return from == QV_XactSchedd; }
    bool limitsSuspends() const;

    void examine(size_t position, PowerSwitch& nodes);
    void switchNodes(PowerSwitch& nodes);
    void awaitOthersWaking();
    void countSuspends(const Machines& suspended);
    void noteFailed(const Machines& machines);
    bool answerAdministrator();
    void answerSchedd();

    QV_RouteDaemon from = QV_XactIgnore;
    string stepid;
    PowerOperation powermode = POWER_SUSPEND;
    Strings hostlist;

    std::map<size_t, string> statelist;  // by position in the request
    std::map<string, size_t> _positions; // of the hosts that are switched
    Strings failed_list;
    Machines s2w_list; // somebody else is waking these
    Strings suspend_list;
    bool tm_reset = false; // a host's count of suspends began a new day
};

} // namespace resmgr
