// The interfaces of the region that are monitored with heartbeats.
#pragma once

#include "regmgr/RegMgrMachine.h"
#include "regmgr/RegionEnergy.h"
#include "regmgr/SubnetTable.h"

#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace regmgr {

// An interface whose heartbeat status has changed.
struct StatusChange {
    RegMgrMachine* machine;
    string address;
};

// A copy of a machine's adapter. Its status counts; that of the machine's own adapter follows it, and is reported.
struct RegMgrAdapter : QvAdapter {
    RegMgrMachine* machine = nullptr;
    string subnet; // empty when it cannot be worked out
    time_t _lastHeartbeatTime = 0;
    int _missedCount = 0;
    // Heard, and not lowered since. It outlasts a reset: else a dead interface, lowered again before the live one is
    // next heard, would take its machine down.
    bool _alive = false;
};

// Keyed by address, which occurs once. Any thread may call it, also under a machine's lock.
class AdapterStatusTree {
public:
    // False, and no change, when the address is there already.
    bool addAdapterToStatusPath(RegMgrMachine& machine, const QvAdapter& adapter, time_t now);
    // Leaves another machine's record of that address alone.
    void removeAdapterFromStatusPath(const RegMgrMachine& machine, const string& address);
    void removeAllAdaptersOfMachine(const RegMgrMachine& machine);
    void resetAllAdaptersHeartbeatStatus();

    // The interface's machine when this heartbeat has raised it to HB_UP, else null.
    RegMgrMachine* setAdapterHeartbeatReceived(const string& address, time_t arrival);
    // Counts at most one missed heartbeat for each interface, and answers those that have now missed too many.
    std::vector<StatusChange> lowerSilentAdapters(time_t now, int interval, int retries, const RegionEnergy& energy);

    // Whether the address is monitored. Waits for no walk of the tree, so the listener may ask of every datagram.
    bool watches(const string& address) const;
    std::vector<string> watchedAddresses() const;
    // Hears, inside the tree's lock, that an address has come (true) or gone. Set before the tree is used.
    using WatchedChange = std::function<void(const string& address, bool watched)>;
    void onWatchedChange(WatchedChange changed) { _watchedChanged = std::move(changed); }
    // HB_UNKNOWN too for an address that is not monitored.
    HeartbeatStatus_t statusOf(const string& address) const;
    bool hasInterfaceUp(const RegMgrMachine& machine) const;
    // Takes each machine's lock, so the caller holds none.
    void dumpAdapterStatusPath() const;

    SubnetTable subnets; // changed under the tree's lock, so that its counters match the records

private:
    void remove(const string& address);
    void setStatus(RegMgrAdapter& record, HeartbeatStatus_t status);
    void setWatched(const string& address, bool watched);

    mutable Semaphore _lock; // guards the rest, records included
    std::map<string, RegMgrAdapter> _records;
    std::unordered_map<const RegMgrMachine*, Strings> _addressesOfMachine;
    mutable Mutex _watchedLock;          // taken inside the tree's lock, for one look-up or change
    std::unordered_set<string> _watched; // the records' addresses
    WatchedChange _watchedChanged;
};

} // namespace regmgr
