// Counting interfaces into, out of and within their subnets.
#include "regmgr/SubnetTable.h"

#include "cluster/Heartbeats.h"
#include "regmgr/HeartbeatLog.h"

namespace regmgr {

// Counts the interfaces of each subnet by heartbeat status and derives from the counts which
// subnets are down. An interface enters as HB_UNKNOWN, moves between counts with each status
// change, and leaves from the count of its last status. Callers must therefore pass the status
// under which the interface is counted at that time, or the numbers drift. updateDownSubnetList
// then turns the trackers into the list of down subnets and picks those to be told about.
bool isValidAddress(const string& text)
{
    return !text.empty() && text != "0.0.0.0";
}

// A subnet goes down only when all its interfaces count as HB_DOWN. With two interfaces, one up
// and one down, a change from HB_UP to HB_DOWN makes the down count 2 of 2. If the other were
// HB_UNKNOWN, the count would be 1 of 2 and the subnet would stay up. The caller holds the table's
// lock for writing.
void SubnetTable::SubnetTracker::interfaceStatusChange(HeartbeatStatus_t oldStatus, HeartbeatStatus_t newStatus)
{
    --_interfacesByStatus[oldStatus];
    ++_interfacesByStatus[newStatus];
    if (newStatus == HB_UP) {
        _subnetUP = true;
        // A later failure is a new episode, so the administrators are to be told again.
        _adminNotified = false;
    } else if (_interfacesByStatus[HB_DOWN] == _totalInterfaces) {
        _subnetUP = false;
    }
}

void SubnetTable::addInterfaceToSubnet(const string& subnet)
{
    if (!isValidAddress(subnet))
        return;
    const WriteLock hold(_mapSubnetsLock, "addInterfaceToSubnet");
    // The first interface creates the tracker, which starts as up, so a new subnet is not listed
    // as down before its interfaces are.
    SubnetTracker& tracker = _mapSubnets[subnet];
    ++tracker._interfacesByStatus[HB_UNKNOWN];
    ++tracker._totalInterfaces;
}

void SubnetTable::removeInterfaceFromSubnet(const string& subnet, HeartbeatStatus_t status)
{
    if (!isValidAddress(subnet))
        return;
    const WriteLock hold(_mapSubnetsLock, "removeInterfaceFromSubnet");
    // Looked up with find, because operator[] would create a tracker whose counts then fall below
    // zero.
    const auto found = _mapSubnets.find(subnet);
    if (found == _mapSubnets.end())
        return dprintfx(HeartbeatLines, "HB: Subnet %s was not found in subnet map\n", subnet.c_str());
    --found->second._interfacesByStatus[status];
    // The tracker goes with its last interface, and with it the note that the administrators were
    // told. A subnet that returns later starts afresh.
    if (--found->second._totalInterfaces == 0)
        _mapSubnets.erase(found);
}

void SubnetTable::interfaceStatusChangeOnSubnet(const string& subnet, HeartbeatStatus_t oldStatus,
                                                HeartbeatStatus_t newStatus)
{
    if (!isValidAddress(subnet))
        return;
    dprintfx(heartbeatDetail(), "%s Adapter Status Change subnet(%s); old=%s; new=%s\n", __PRETTY_FUNCTION__,
             subnet.c_str(), translateAdapterHeartbeatStatusName(oldStatus),
             translateAdapterHeartbeatStatusName(newStatus));
    const WriteLock hold(_mapSubnetsLock, "interfaceStatusChangeOnSubnet");
    if (const auto found = _mapSubnets.find(subnet); found != _mapSubnets.end())
        found->second.interfaceStatusChange(oldStatus, newStatus);
    else
        dprintfx(HeartbeatLines, "HB: interfaceStatusChangeOnSubnet(): Subnet %s was not found in subnet map\n",
                 subnet.c_str());
}

Strings SubnetTable::updateDownSubnetList()
{
    Strings newlyDown;
    const WriteLock hold(_mapSubnetsLock, "updateDownSubnetList");
    // Built anew on each call, so subnets that came up or disappeared drop out.
    _regionDownSubnetList.clear();
    for (auto& [subnet, tracker] : _mapSubnets) {
        if (tracker._subnetUP)
            continue;
        _regionDownSubnetList.push_back(subnet);
        // The exchange sets the mark and answers its old value. A subnet that stays down over two
        // calls is returned by the first only, but is in _regionDownSubnetList after both.
        if (!std::exchange(tracker._adminNotified, true))
            newlyDown.push_back(subnet);
    }
    return newlyDown;
}

void SubnetTable::dumpSubnets() const
{
    constexpr const char* Rule = "HB:dump: ==========================================================\n";
    dprintfx(HeartbeatLines, "%s", Rule);
    dprintfx(HeartbeatLines, "HB:dump:     SUBNET       | UNKNOWN |    UP   |  DOWN   |    TOTAL \n");
    dprintfx(HeartbeatLines, "%s", Rule);
    const ReadLock hold(_mapSubnetsLock, "dumpSubnets");
    for (const auto& [subnet, tracker] : _mapSubnets) {
        const auto& count = tracker._interfacesByStatus;
        dprintfx(HeartbeatLines, "HB:dump: %15s    %6d    %6d    %6d    %6d\n", subnet.c_str(), count[HB_UNKNOWN],
                 count[HB_UP], count[HB_DOWN], tracker._totalInterfaces);
    }
    dprintfx(HeartbeatLines, "HB:dump: ===========================================================\n");
    // This list dates from the last updateDownSubnetList, while the counts above are current, so
    // the two can differ.
    if (_regionDownSubnetList.empty())
        dprintfx(HeartbeatLines, "HB:dump: All subnets of this region are UP\n");
    else
        dprintfx(HeartbeatLines, "HB:dump: Following subnets of this region are DOWN:\n");
    for (const string& subnet : _regionDownSubnetList)
        dprintfx(HeartbeatLines, "HB:dump: %s\n", subnet.c_str());
}

} // namespace regmgr
