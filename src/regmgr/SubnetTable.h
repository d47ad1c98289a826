// The subnets of the region, with their monitored interfaces counted by heartbeat status.
#pragma once

#include "cluster/QvAdapter.h"
#include "thread/Semaphore.h"

#include <map>

namespace regmgr {

// Whether the text of an address, a netmask or a subnet can be used.
bool isValidAddress(const string& text);

// A subnet goes down with its last interface, and comes up with the first. Any thread may call it.
// An interface whose subnet has no valid address is counted nowhere.
class SubnetTable {
public:
    // A new interface has the status HB_UNKNOWN.
    void addInterfaceToSubnet(const string& subnet);
    void removeInterfaceFromSubnet(const string& subnet, HeartbeatStatus_t status);
    void interfaceStatusChangeOnSubnet(const string& subnet, HeartbeatStatus_t oldStatus, HeartbeatStatus_t newStatus);
    // Answers the subnets that are down and of which the administrators have not been told: each once an episode.
    Strings updateDownSubnetList();
    void dumpSubnets() const;

private:
    struct SubnetTracker {
        void interfaceStatusChange(HeartbeatStatus_t oldStatus, HeartbeatStatus_t newStatus);

        int _totalInterfaces = 0;
        int _interfacesByStatus[HB_REGION_DOWN + 1] = {};
        bool _subnetUP = true;
        bool _adminNotified = false;
    };

    mutable Semaphore _mapSubnetsLock; // guards the rest
    std::map<string, SubnetTracker> _mapSubnets;
    Strings _regionDownSubnetList;
};

} // namespace regmgr
