// Spreads the name of a manager through the cluster, in stages.
#pragma once

#include "fwork/TransAction.h"
#include "master/Roles.h"

#include <map>
#include <set>

class QvRegion;

namespace master {

// Names the manager that this master knows just now.
Ref<OutboundTransAction> managerNotice(ManagerRole role);

// The manager's master tells the candidates below it; news of a central manager also goes to the resource manager
// candidates. The active resource manager's master tells each region's managers, and the active one of those its
// region. Where a stage's masters are too old to pass notices on, the stage before does their work.
// Callers hold the configuration lock. Nothing here waits for a peer.
class Notifier {
public:
    // The manager daemon of this machine has started.
    void announce(ManagerRole role);
    // This machine's share in passing on a notice that it has received.
    void forward(ManagerRole role);
    void sendLocalNotifications(ManagerRole role) const;

private:
    using Names = std::set<string>;

    void sendCMnotifications();
    void sendRESDnotifications();
    void sendRegMgrnotifications();
    void notifyAllRegions(ManagerRole role);
    void notifyRegion(ManagerRole role, const QvRegion& region);
    // Notifies the masters of a stage, and calls `next` with their oldest version: at once when that is known, and
    // otherwise when all have answered or failed.
    void notifyStage(ManagerRole role, const Names& masters, const string& stage, std::function<void(int)> next);
    void recordVersion(const string& stage, int version);
    std::optional<int> oldestVersion(const string& stage) const;

    mutable Mutex _lock;
    std::map<string, int> _oldestVersions; // by region; the resource managers' under the empty name
};

} // namespace master
