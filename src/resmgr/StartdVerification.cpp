// Batches of verification requests, and the distribution of orders.
#include "resmgr/StartdVerification.h"

#include "cluster/QvCluster.h"
#include "cluster/StartdRequests.h"
#include "resmgr/ResMgrMachine.h"

namespace resmgr {

namespace {

// More seconds than these lie between two batches.
constexpr int BatchThreshold = 4;
// These are names for the log and for the lock calls.
constexpr const char* Forwarding = "void ResMgrDaemon::forwardStartdVerificationRequests()";
constexpr const char* AddStartd = "virtual void ResMgrDaemon::addStartdToVerify(String&)";
constexpr const char* AddStartdList = "virtual int ResMgrDaemon::addStartdListToVerify(HostTable*, String&)";

// What sets one order apart from another, so that distribute() and its helpers can serve both
// without asking which they have.
struct Order {
    const char* operation;
    const char* what;
    int oldestRegionManager; // the first protocol version that knows the order
    // Makes the request that gives a region manager its share of the hosts.
    Ref<OutboundTransAction> (*forRegionManager)(const Ref<HostTable>&);
    // The direct way, past any region manager.
    void (*queueToStartds)(const HostTable&);
};

constexpr Order Verify{"static void ResMgrDaemon::processVerifyStartds(void*)", "verify", 234, verifyStartdsRequest,
                       queueVerifyCommandsToStartds};
// With 0 as the oldest version, no manager is turned down for its version unless that is negative.
constexpr Order ConfirmDrain{"static void ResMgrDaemon::processConfirmDrainStartds(void*)", "confirm drain", 0,
                             confirmDrainRequest, queueConfirmDrainCommandsToStartds};

// A host of no known region is left out.
std::map<const QvRegion*, Ref<HostTable>> splitByRegion(const Order& order, const HostTable& startds)
{
    std::map<const QvRegion*, Ref<HostTable>> shares;
    for (const string& name : startds.names()) {
        const QvMachine* const machine = QvMachine::get(name);
        // An unknown machine ends up with a null region, just like a known one whose region is not
        // found.
        const QvRegion* const region = machine ? QvCluster::this_cluster().getRegion(machine->getMyRegion()) : nullptr;
        if (!region)
            continue;
        // The lookup creates a null entry for a region met for the first time, and the table is
        // then made in place. Hosts a and b of one region and c of another give two tables, with
        // two names and one.
        Ref<HostTable>& share = shares[region];
        if (!share)
            share = Ref<HostTable>(new HostTable, order.operation);
        dprintfx(Debug::Progress, "%s: Send %s for machine %s to region %s.\n", order.operation, order.what,
                 name.c_str(), region->name.c_str());
        share->add(name);
    }
    return shares;
}

// A false answer does not lose the order, as distribute() then goes to the startds itself. That
// happens when the region has no active manager, when the manager's machine is not found, or when
// its version is too old. For Verify, a manager at 233 is refused and one at 234 accepted.
bool managerCanTake(const Order& order, const QvRegion& region)
{
    const char* const regionName = region.name.c_str();
    if (!region.hasActiveRegMgr())
        return failure("%s: No region manager is active for region %s.\n", order.operation, regionName);
    const string name = region.get_activeRegMgr();
    const QvMachine* const manager = QvMachine::find(name);
    if (!manager)
        return failure("%s: Unable to get machine %s for region %s.\n", order.operation, name.c_str(), regionName);
    if (manager->getLastKnownVersion() >= order.oldestRegionManager)
        return true;
    dprintfx(Debug::Progress, "%s: Machine %s for region %s is on an earlier protocol version.\n", order.operation,
             name.c_str(), regionName);
    return false;
}

// When the local machine has no region, the whole table goes straight to the startds and no host
// is left out. Otherwise the way is chosen region by region, so one order may go through a manager
// in one region and directly in the next.
void distribute(const Order& order, const HostTable& startds)
{
    if (QvMachine::local().getMyRegion().empty())
        return order.queueToStartds(startds);
    for (const auto& [region, share] : splitByRegion(order, startds)) {
        if (managerCanTake(order, *region)) {
            dprintfx(Debug::Progress, "%s: Queueing %s to region %s.\n", order.operation, order.what,
                     region->name.c_str());
            region->queueRegMgr(order.forRegionManager(share));
        } else {
            dprintfx(Debug::Progress, "%s: Queueing %s transactions directly to the Startds of region %s.\n",
                     order.operation, order.what, region->name.c_str());
            order.queueToStartds(*share);
        }
    }
}

// Here the acknowledgment carries no host table, unlike the one to a region manager, which gets
// back the hosts it asked for. Names without a machine are passed over.
void acknowledgeStartds(const Strings& startds)
{
    for (const string& name : startds)
        if (QvMachine* const machine = QvMachine::get(name)) {
            dprintfx(Debug::Progress, "%s: Queuing verification acknowledgment to startd on machine %s.\n", Forwarding,
                     machine->name.c_str());
            machine->queueStartd(startdVerifyAck(nullptr));
        }
}

} // namespace

// The table is made for the first request after a batch was taken. While it is null, no startd has
// asked for itself.
void StartdVerification::addStartdToVerify(const string& startd)
{
    dprintfx(Debug::Progress, "%s: Adding startd host, %s, to list requesting verification.\n", AddStartd,
             startd.c_str());
    const WriteLock hold(startd_verify_lock, AddStartd);
    if (!startd_hosts_to_verify)
        startd_hosts_to_verify = Ref<HostTable>(new HostTable, AddStartd);
    startd_hosts_to_verify->add(startd);
}

void StartdVerification::addStartdListToVerify(const HostTable& startds, const string& regionName)
{
    QvRegion* const region = QvCluster::this_cluster().getRegion(regionName);
    if (!region)
        return dprintfx(Debug::Always, "%s: No region object found for region %s.\n", AddStartdList,
                        regionName.c_str());
    dprintfx(Debug::Progress, "%s: Region %s requested startd verifications.\n", AddStartdList, regionName.c_str());
    // The hosts go to the region before the counter is raised. The other way round, a batch could
    // reset the counter without finding them, and they would wait for some later request.
    region->addStartdListToVerify(startds);
    const WriteLock hold(startd_verify_lock, AddStartdList);
    // Counts requests, not hosts. It tells takeDueBatch() that there is work even when no startd
    // has asked for itself.
    ++verify_requests_from_regmgrs;
}

// Null means that nothing is to be done now. An empty table is something else: region managers
// have asked, and their hosts are still to be collected. The lock covers the decision and the
// reset together, so a request arriving meanwhile falls wholly into this batch or the next.
Ref<HostTable> StartdVerification::takeDueBatch(time_t now)
{
    const WriteLock hold(startd_verify_lock, Forwarding);
    if (!startd_hosts_to_verify && verify_requests_from_regmgrs == 0)
        return nullptr;
    // The value -1 stands for no request seen yet, and the first wait begins here. If that is at
    // 100, then 104 is not yet due, as 4 is not above the threshold, and 105 is. Later requests
    // after a long quiet time are due at once.
    if (last_startd_verification_time == -1) {
        dprintfx(Debug::Progress,
                 "%s: Wait for threshhold to be  met before forwarding first startd verification requests to "
                 "schedds.\n",
                 Forwarding);
        last_startd_verification_time = now;
        return nullptr;
    }
    const bool due = now - last_startd_verification_time > BatchThreshold;
    dprintfx(Debug::Progress, "%s: Threshhold %s for forwarding startd verification requests to schedds.\n", Forwarding,
             due ? "met" : "not met");
    if (!due)
        return nullptr;
    last_startd_verification_time = now;
    verify_requests_from_regmgrs = 0;
    // Moving the table out lets the next startd that asks begin a new one.
    return startd_hosts_to_verify ? std::move(startd_hosts_to_verify) : Ref<HostTable>(new HostTable, Forwarding);
}

// Collects the hosts from both sources, sends them to the active schedds and then acknowledges to
// whoever asked. Locking for the shared state is left to takeDueBatch(), so nothing is queued
// under startd_verify_lock.
void StartdVerification::forwardStartdVerificationRequests(time_t now)
{
    const Ref<HostTable> batch = takeDueBatch(now);
    if (!batch)
        return;
    // Without a schedd the startds' names are dropped, unacknowledged, so they ask again.
    const std::vector<ResMgrMachine*> schedds = ResMgrMachine::get_active_schedds();
    if (schedds.empty())
        return;

    // Copied before the regions' hosts join the batch. Taken later, it would have startds
    // acknowledged directly although their region manager did the asking.
    const Strings askedThemselves = batch->names();
    std::vector<std::pair<const QvRegion*, Ref<HostTable>>> askedByRegion;
    for (const Ref<QvRegion>& region : QvCluster::this_cluster().regions())
        if (const Ref<HostTable> startds = region->getStartdsToVerify()) {
            batch->addAll(*startds);
            askedByRegion.emplace_back(region.get(), startds);
        }
    // The batch can be empty here: a region's hosts may have gone out with an earlier batch, just
    // before the counter was raised for them.
    if (!batch->empty())
        for (ResMgrMachine* const schedd : schedds) {
            dprintfx(Debug::Progress, "%s: Forwarding startd verification requests to schedd on machine %s.\n",
                     Forwarding, schedd->name.c_str());
            // The requests share one table, so nothing may be added to it from here on.
            schedd->queueSchedd(forwardStartdVerify(batch));
        }
    acknowledgeStartds(askedThemselves);
    for (const auto& [region, startds] : askedByRegion) {
        dprintfx(Debug::Progress, "%s: Queuing verification acknowledgment to region manager for region %s.\n",
                 Forwarding, region->name.c_str());
        region->queueRegMgr(startdVerifyAck(startds));
    }
}

// Goes through the region managers that know this order, and directly to the startds where there
// is none.
void processVerifyStartds(const Ref<HostTable>& startds)
{
    distribute(Verify, *startds);
}

// Takes the same way as processVerifyStartds(), but the order has no minimum version above 0, so
// managers too old for Verify can still be given this one.
void processConfirmDrainStartds(const Ref<HostTable>& startds)
{
    distribute(ConfirmDrain, *startds);
}

} // namespace resmgr
