// The notices that name the active managers.
#include "master/Notifier.h"

#include "master/Master.h"

#include <cstdlib>

namespace master {

namespace {

using Names = std::set<string>;

// The release from which masters pass notices on.
constexpr int Tamsek = 220;

// Sends one record that holds a manager's name. The name is copied when the notice is made, so a
// notice that waits or is tried again still gives the manager known at that moment, whoever has
// taken over since.
class NotifyStreamCommandOut : public Concurrent<OutboundTransAction> {
public:
    using VersionSink = std::function<void(int)>;

    explicit NotifyStreamCommandOut(ManagerRole role, VersionSink onVersion = {})
        : Concurrent(traitsOf(role).notify, 1),
          _traits(traitsOf(role)),
          _manager(theMaster().role(role).lastKnown()),
          _onVersion(std::move(onVersion))
    {}

    bool do_command() override
    {
        // The peer's version is reported before the name goes out, so a peer that answers counts
        // for its stage even if the send then fails.
        if (_onVersion)
            _onVersion(remoteVersion());
        return stream->sendRecord(_manager) ||
               failure("Master%snotifyStreamCommandOut: Cannot send %s Name.\n", _traits.noticeTag, _traits.title);
    }

    _reinit_rc reInit() override
    {
        // The base class decides about another try only while the master is staying up. During
        // shutdown the notice leaves its queue.
        if (!theMaster().shuttingDown())
            return OutboundTransAction::reInit();
        dprintfx(Debug::Progress, "%s: Shutdown in progress, transaction will not be retried.\n", __func__);
        return DEQUEUE;
    }

private:
    const RoleTraits& _traits;
    const string _manager;
    // In a stage's first round this closure also holds a share of the AfterBatch, so the end of
    // the notice itself, sent or failed, is what lets the next stage begin.
    const VersionSink _onVersion;
};

// Shared by the notices of a batch. When the last is gone, the work runs as a transaction would.
class AfterBatch {
public:
    explicit AfterBatch(Work work) : _work(std::move(work)) {}
    // A copy would submit the work a second time when it was destroyed.
    AfterBatch(const AfterBatch&) = delete;
    ~AfterBatch()
    {
        // The work becomes a job of its own that takes the action locks when it runs, so whoever
        // drops the last notice neither runs it nor has to hold those locks.
        Thread::submit([work = std::move(_work)] {
            const ActionLocks locks(false);
            work();
        });
    }

private:
    Work _work;
};

bool isSimulated()
{
    return string(getenv("QV_SIMULATOR")) == "1";
}

const string& myRegion()
{
    return QvMachine::local().getMyRegion();
}

Names unite(Names names, const auto& more)
{
    names.insert(more.begin(), more.end());
    return names;
}

Names without(Names names, const auto& others)
{
    for (const string& name : others)
        names.erase(name);
    return names;
}

// Those who hear of this role from its own master, and so are left out by the later stages.
Names firstStage(ManagerRole role)
{
    // The resource manager candidates are in the set for both roles that use it: announce tells
    // them of a resource manager, sendCMnotifications of a central one.
    const Names resourceManagers = unite({}, settings().resourceManagers);
    return role == ManagerRole::Central ? unite(resourceManagers, settings().centralManagers) : resourceManagers;
}

void queueNotice(ManagerRole role, const string& machine, NotifyStreamCommandOut::VersionSink onVersion = {})
{
    QvMachine::get(machine)->queueStreamMaster(makeRef<NotifyStreamCommandOut>(role, std::move(onVersion)));
}

void notifyMaster(ManagerRole role, const string& machine, NotifyStreamCommandOut::VersionSink onVersion = {})
{
    dprintfx(Debug::Progress, "Notifying %s, that %s is %s\n", machine.c_str(), traitsOf(role).words,
             theMaster().role(role).lastKnown().c_str());
    queueNotice(role, machine, std::move(onVersion));
}

// The masters of a region, or without one of the cluster. Answers those notified.
Strings sendNotifyToRegionNodes(ManagerRole role, const Names& excluded, const std::optional<string>& region)
{
    Strings notified;
    // Without a region each master of the cluster qualifies. An empty region name is not the same:
    // it matches only machines whose own region is empty. This host is passed over in either case.
    for (const string& name : QvCluster::this_cluster().masterNames())
        if (!excluded.contains(name) && name != localHostName() &&
            (!region || QvMachine::get(name)->getMyRegion() == *region)) {
            notifyMaster(role, name);
            notified.push_back(name);
        }
    return notified;
}

// A manager that has just started must learn who the one above it is.
void introduce(daemon_index newcomer, ManagerRole superior)
{
    // If this master holds the superior role itself, it can name the manager to the newcomer
    // directly. Otherwise requests go out for that role, but only when the newcomer runs here and
    // has a use for the answer.
    if (theMaster().role(superior).isActive())
        theMaster().daemons.send({newcomer}, [superior] { return managerNotice(superior); });
    else if (theMaster().daemons.runs(newcomer))
        theMaster().role(superior).sendRequests();
}

} // namespace

Ref<OutboundTransAction> managerNotice(ManagerRole role)
{
    return makeRef<NotifyStreamCommandOut>(role);
}

void Notifier::sendLocalNotifications(ManagerRole role) const
{
    const DaemonSlots& daemons = theMaster().daemons;
    // What is handed over is a way to make notices, so the manager's name is read when send calls
    // it.
    const auto request = [role] { return managerNotice(role); };
    switch (role) {
    case ManagerRole::Central:
        return daemons.send({STARTD, SCHEDD, RESD}, request);
    case ManagerRole::Resource:
        return daemons.send({STARTD, SCHEDD, REGMGR, CM}, request);
    case ManagerRole::Region:
        return daemons.send({STARTD}, request);
    }
}

void Notifier::announce(ManagerRole role)
{
    const RoleTraits& traits = traitsOf(role);
    // For a central manager, candidates that are also resource manager candidates are skipped
    // here, because sendCMnotifications tells them as its first stage and they would otherwise
    // hear twice.
    for (const string& candidate : theMaster().role(role).candidatesBelow())
        if (role != ManagerRole::Central || !contains(settings().resourceManagers, candidate)) {
            dprintfx(Debug::Progress, "%sNotifying %s, %s is %s\n", traits.belowLead, candidate.c_str(),
                     traits.belowWords, theMaster().role(role).lastKnown().c_str());
            queueNotice(role, candidate);
        }
    sendLocalNotifications(role);
    switch (role) {
    case ManagerRole::Central:
        return sendCMnotifications();
    case ManagerRole::Resource:
        return sendRESDnotifications();
    case ManagerRole::Region:
        return sendRegMgrnotifications();
    }
}

void Notifier::sendCMnotifications()
{
    constexpr ManagerRole Role = ManagerRole::Central;
    // If this host is the only resource manager candidate, the set is empty, and notifyStage goes
    // on at once without a batch.
    const Names peers = without(firstStage(ManagerRole::Resource), Strings{localHostName()});
    notifyStage(Role, peers, {}, [this](int oldest) {
        if (isSimulated())
            return;
        // One old master decides for the whole stage. With versions 230 and 210 the oldest is 210,
        // below 220, so this master tells the rest of the cluster directly. With 230 and 220 it
        // does only its own share through forward.
        if (oldest >= Tamsek)
            return forward(Role);
        dprintfx(Debug::Always, "%s: oldest resd version, %d, is less than Tamsek, %d.\n", "sendCMnotifications",
                 oldest, Tamsek);
        sendNotifyToRegionNodes(Role, firstStage(Role), std::nullopt);
    });
}

void Notifier::sendRESDnotifications()
{
    introduce(RESD, ManagerRole::Central);
    if (isSimulated())
        return;
    notifyAllRegions(ManagerRole::Resource);
    // For this role forward does only the region part: if this machine also has the active region
    // manager, it tells the nodes of its own region.
    forward(ManagerRole::Resource);
    dprintfx(Debug::Progress, "sendRESDnotifications end\n");
}

void Notifier::sendRegMgrnotifications()
{
    constexpr ManagerRole Role = ManagerRole::Region;
    introduce(REGMGR, ManagerRole::Resource);
    const Strings candidates = candidatesOf(Role);
    // In a simulation no master is told, and the log line below shows an empty machine list.
    const Strings notified =
        isSimulated() ? Strings() : sendNotifyToRegionNodes(Role, unite({}, candidates), myRegion());
    if (!debugOn(Debug::Progress))
        return;
    string machines;
    for (const string& machine : notified)
        machines.appendf(",%s", machine.c_str());
    dprintfx(Debug::Progress, "REGION: region=%s,active_region_manager=%s,region_manager_list=[%s],machine_list=[%s]\n",
             myRegion().c_str(), theMaster().role(Role).lastKnown().c_str(), join(candidates, ",").c_str(),
             machines.c_str());
}

void Notifier::forward(ManagerRole role)
{
    // The two conditions are independent: a machine with both the active resource manager and the
    // active region manager tells the regions' managers and its own region's nodes. News of a
    // region manager goes no further from here.
    if (role == ManagerRole::Central && theMaster().role(ManagerRole::Resource).isActive())
        notifyAllRegions(role);
    if (role != ManagerRole::Region && theMaster().role(ManagerRole::Region).isActive())
        sendNotifyToRegionNodes(role, unite(firstStage(role), candidatesOf(ManagerRole::Region)), myRegion());
}

void Notifier::notifyAllRegions(ManagerRole role)
{
    // With no region of its own, this master does not go through region managers but tells the
    // cluster's masters itself.
    if (myRegion().empty()) {
        sendNotifyToRegionNodes(role, firstStage(role), std::nullopt);
        return;
    }
    for (const Ref<QvRegion>& region : QvCluster::this_cluster().regions())
        notifyRegion(role, *region);
}

void Notifier::notifyRegion(ManagerRole role, const QvRegion& region)
{
    const Names managers = unite({}, region.get_region_mgr_list());
    // The closure takes copies of the list and the name, because it may run after the answers have
    // come, when the region object need not exist any more.
    notifyStage(role, without(managers, firstStage(role)), region.name,
                [role, managers, name = region.name](int oldest) {
                    if (oldest >= Tamsek)
                        return;
                    dprintfx(Debug::Always, "%s: oldest regmgr version, %d, is less than Tamsek, %d.\n",
                             role == ManagerRole::Central ? "forwardCMnotifyToRegion" : "sendRESDNotifyToRegion",
                             oldest, Tamsek);
                    // The region's managers are left out, having been told in this stage or in the
                    // first.
                    sendNotifyToRegionNodes(role, unite(firstStage(role), managers), name);
                });
}

void Notifier::notifyStage(ManagerRole role, const Names& masters, const string& stage, std::function<void(int)> next)
{
    // The version is looked up when this runs, not when it is made, so it takes in the answers of
    // the batch. If nobody answered, ProtocolVersion is used. The closure keeps a bare pointer to
    // this Notifier, which must outlive its batches.
    const auto goOn = [this, stage, next] { next(oldestVersion(stage).value_or(ProtocolVersion)); };
    // One recorded version is enough for the short way, where the notices carry no sink and
    // nothing waits for them.
    if (oldestVersion(stage) || masters.empty()) {
        for (const string& machine : masters)
            notifyMaster(role, machine);
        return goOn();
    }
    // This local share keeps the batch alive until the loop has queued every notice. Without it, a
    // first notice that ended quickly could start the next stage before the others were queued.
    const auto batch = std::make_shared<AfterBatch>(goOn);
    for (const string& machine : masters)
        notifyMaster(role, machine, [this, stage, batch](int version) { recordVersion(stage, version); });
}

void Notifier::recordVersion(const string& stage, int version)
{
    const MutexLock hold(_lock);
    // The entry is made with the first version and from then on can only fall: 230, then 210, then
    // 225 leaves 210. Notices may report from different threads, so the lock covers finding and
    // changing it.
    int& oldest = _oldestVersions.try_emplace(stage, version).first->second;
    oldest = std::min(oldest, version);
}

std::optional<int> Notifier::oldestVersion(const string& stage) const
{
    const MutexLock hold(_lock);
    const auto found = _oldestVersions.find(stage);
    // No entry gives no value, which notifyStage must tell apart from a known version, as it
    // decides whether to wait.
    return found == _oldestVersions.end() ? std::nullopt : std::optional(found->second);
}

} // namespace master
