// The forwarding tick, the relay of region managers' records, and the requests that carry both.
#include "resmgr/StartdForwarder.h"

#include "cluster/Reports.h"
#include "process/ChangedMachines.h"
#include "resmgr/ResMgrDaemon.h"

namespace resmgr {

namespace {

using Records = std::vector<ResMgrMachine*>;

// Region managers' records are decoded with this route. The next one is for records that this
// daemon encodes again for the central manager.
constexpr RouteFlag FromRegionManager{QV_XactRegMgr, QV_XactResd, ForwardStartdInfoTransaction};
constexpr RouteFlag ToCentralManager{QV_XactResd, QV_XactCM, ForwardStartdInfoTransaction};
constexpr DebugFlags ForwardingLines = Debug::Forwarding | Debug::Progress;

// What the log lines call the operations.
constexpr const char* ForwardUpdate = "void ResMgrDaemon::forwardStartdUpdateInfo()";
constexpr const char* ToSchedds = "void ResMgrDaemon::forwardStartdUpdateInfoToSchedd(Vector<ResMgrMachine*>&, int)";
constexpr const char* RelayRecord = "virtual void ForwardStartdInfoLocalTransaction::do_command()";

// Asked of the central manager and of schedds alike. For an older peer the callers send nothing
// and still return true, so that an old version does not count as a failed transaction.
bool understandsForwarding(const QvStream& peer)
{
    return peer.getCommonVersion() >= SendStartdInfoOutboundTransaction::FirstVersion;
}

// Queues nothing when unlessWaiting() gives null.
void sendChangedMachines()
{
    if (const Ref<OutboundTransAction> transaction = SendStartdInfoOutboundTransaction::unlessWaiting())
        theResMgr().queueCollector(transaction);
}

// One record for the central manager. These do not pile up for one that stays away: it gets the whole picture instead.
class ForwardStartdInfoOutboundTransaction : public Concurrent<OutboundTransAction> {
public:
    // Takes the record over by move. It is kept for the life of the transaction, so another
    // attempt sends the same bytes.
    explicit ForwardStartdInfoOutboundTransaction(datum record)
        : Concurrent(ForwardStartdInfoTransaction, Retries), _record(std::move(record))
    {}

    bool do_command() override
    {
        if (!understandsForwarding(*stream))
            return true;
        dprintfx(ForwardingLines, "%s: Forwarding startd data buffer to CM.\n",
                 "virtual void ForwardStartdInfoOutboundTransaction::do_command()");
        return sendForwardedRecord(*stream, _record);
    }

    // While the base class answers RETRY, this record stays queued. After that it is dropped for
    // good, and a transaction for all changed machines takes its place. If unlessWaiting() gives
    // null, there is neither a refresh nor a new transaction. The refresh has to come before the
    // queueing, as the new transaction could otherwise start without it.
    _reinit_rc reInit() override
    {
        if (OutboundTransAction::reInit() == RETRY)
            return RETRY;
        if (const Ref<OutboundTransAction> everything = SendStartdInfoOutboundTransaction::unlessWaiting()) {
            refreshStartdInfo();
            theResMgr().queueCollector(everything);
        }
        return DEQUEUE;
    }

private:
    static constexpr int Retries = 6;

    const datum _record;
};

// One instance is shared by the requests to all schedds of a round, so it must not change once the
// first is queued. The two lists run in parallel: entry i of _protocol_list is the version of the
// machine at entry i of _mach_list.
struct StartdVersions : RefCounted {
    // Names, versions, end of record: this order is the layout on the wire, and a change to it has
    // to be matched by the schedd's side.
    bool sendTo(QvStream& schedd) const
    {
        if (!understandsForwarding(schedd))
            return true;
        if (!schedd.put(_mach_list))
            return failure("FORWARD_STARTD_INFO: Failed to send _mach_list.\n");
        if (!schedd.put(_protocol_list))
            return failure("FORWARD_STARTD_INFO: Failed to send _protocol_list.\n");
        return schedd.endofrecord() || failure("FORWARD_STARTD_INFO: Failed to send endofrecord.\n");
    }

    Vector<string> _mach_list;
    Vector<int> _protocol_list;
};

// Null when there are no startds, or no schedds to tell. No schedds named: the active ones, looked for only when
// there are startds.
Ref<StartdVersions> versionsOf(const Records& startds, Records& schedds)
{
    if (startds.empty()) {
        dprintfx(Debug::Progress, "Not need forwarding any startd version to schedd daemons (empty startd list).\n");
        return nullptr;
    }
    // The list is the caller's own, filled in here so that the caller can then loop over the
    // schedds found.
    if (schedds.empty())
        schedds = ResMgrMachine::get_active_schedds();
    if (schedds.empty()) {
        dprintfx(Debug::Progress, "Not need forwarding any startd version to schedd daemons (empty schedd list).\n");
        return nullptr;
    }
    const Ref<StartdVersions> versions = makeRef<StartdVersions>();
    for (const ResMgrMachine* const startd : startds) {
        const int version = startd->getLastKnownVersion();
        // Both inserts belong together, or the lists would no longer match by index.
        versions->_mach_list.insert(startd->name);
        versions->_protocol_list.insert(version);
        dprintfx(Debug::Machines, "machine %s protocol version is %d.\n", startd->name.c_str(), version);
    }
    return versions;
}

// Sends the versions of the startds that `takeStartds` gives to the schedds, or to the active ones when none is
// named. The startds are those of the forwarding list (startd_flag 1) or all that are up (0).
void forwardStartdUpdateInfoToSchedd(Records schedds, int startd_flag, const std::function<Records()>& takeStartds)
{
    // The flag goes into the log line and decides nothing; what is sent depends on takeStartds
    // alone. The schedds come by value because versionsOf() may fill them in.
    dprintfx(Debug::Progress, "%s: Enter\n", ToSchedds);
    dprintfx(Debug::Progress, "schedd size: %zu, startd_flag: %d\n", schedds.size(), startd_flag);
    // Taken before any schedd is looked for, so a round without an active schedd still empties the
    // forwarding list.
    const Records startds = takeStartds();
    const Ref<StartdVersions> versions = versionsOf(startds, schedds);
    // Logged again because versionsOf() may have filled in the schedds: a call that names none and
    // finds three logs 0 first and then 3. The second number is 0 when nothing will be sent.
    dprintfx(Debug::Progress, "schedd size: %zu, mach_list size: %zu\n", schedds.size(), versions ? startds.size() : 0);
    if (versions)
        for (ResMgrMachine* const schedd : schedds) {
            dprintfx(Debug::Progress, "Forwarding startd update info to schedd on machine %s.\n", schedd->name.c_str());
            // The lambda holds its own reference, which keeps the versions alive until the last
            // request is gone, long after this function has returned.
            schedd->queueSchedd(makeRef<Request>(ForwardStartdInfoTransaction, OutboundTransAction::RetryForEver,
                                                 [versions](QvStream& stream) { return versions->sendTo(stream); }));
        }
    dprintfx(Debug::Progress, "%s: Leave\n", ToSchedds);
}

// Hands each machine that the record yields to forwardedStartdInfo(), which takes that machine's
// lock itself, so the caller must not hold one. The result tells whether the record could be read.
bool forwardedstartdInfo(const datum& record, ResMgrMachine& regionManager, GroupLines lines,
                         const std::function<void(QvMachineGroup&)>& groupDone)
{
    const auto apply = [&](QvMachine& machine, QvStream& stream) {
        return ResMgrMachine::of(machine).forwardedStartdInfo(stream, regionManager);
    };
    return readForwardedRecord(record, FromRegionManager, apply, groupDone, lines);
}

// With node suspension this daemon corrects what is reported, so the central manager must hear its version of it.
std::optional<datum> applyAndEncodeAnew(const datum& record, ResMgrMachine& regionManager)
{
    ForwardedRecordWriter writer(ToCentralManager, GroupLines::Reencoding);
    bool encoding = true; // until a group fails: the received record then goes on as it came
    // Groups are encoded from the machine objects after the update has been applied to them, which
    // is how the corrections get into the new record. A group that fails stops the encoding but
    // not the applying, so this daemon's own records are still brought up to date.
    const bool applied = forwardedstartdInfo(record, regionManager, GroupLines::Reencoding, [&](QvMachineGroup& group) {
        if (encoding && !(encoding = writer.addGroup(group)))
            dprintfx(Debug::Always, "Unable to encode machine group %s.\n", group.name.c_str());
    });
    std::optional<datum> encoded = applied ? writer.finish("Unable to buffer END.\n") : std::nullopt;
    if (!encoded)
        dprintfx(Debug::Always,
                 "forwardedstartdInfo failed to decode/encode machine groups, send data from regmgr to CM.\n");
    return encoded;
}

} // namespace

// Called while a startd's update is being applied, under that machine's lock. Entries are not
// compared, so a machine added twice before the list is taken is sent twice.
void StartdForwarder::add_startd_node(ResMgrMachine& machine)
{
    const WriteLock hold(forward_version_startd_list_lock, "void ResMgrDaemon::add_startd_node(ResMgrMachine*)");
    forward_version_startd_list.push_back(&machine);
}

// Runs at the interval set by start(). The pace holds back the forwarding alone: the orphan check
// and the verification requests get their turn on every run, and the latter do their own timing.
void StartdForwarder::IntervalAction()
{
    theResMgr().check_orphan();
    if (_pace.tick())
        forwardStartdUpdateInfo();
    theResMgr().verification.forwardStartdVerificationRequests(time(nullptr));
}

// The schedds are told of new startds first, then the central manager of changed machines. The
// first part goes by the forwarding list, the second does not.
void StartdForwarder::forwardStartdUpdateInfo()
{
    dprintfx(Debug::Progress, "Enter %s\n", ForwardUpdate);
    sendNewVersions(ForwardUpdate);
    dprintfx(ForwardingLines, "%s: Forwarding startd update info to central manager daemon.\n", ForwardUpdate);
    sendChangedMachines();
    dprintfx(Debug::Progress, "Leave %s\n", ForwardUpdate);
}

// Without S3_state() the received bytes go on as they are, even when they could not be applied in
// full. With it, the record encoded anew replaces them if there is one. The transaction is queued
// in either case.
void StartdForwarder::relay(datum record, ResMgrMachine& regionManager)
{
    if (!theResMgr().power.S3_state())
        forwardedstartdInfo(record, regionManager, GroupLines::Forwarding, [](QvMachineGroup&) {});
    else if (std::optional<datum> encoded = applyAndEncodeAnew(record, regionManager))
        record = std::move(*encoded);
    // Has to follow the applying, because that is what puts startds that have just come up on the
    // forwarding list.
    sendNewVersions(RelayRecord);
    dprintfx(ForwardingLines, "%s: Forwarding startd update info to central manager daemon.\n", RelayRecord);
    theResMgr().queueCollector(makeRef<ForwardStartdInfoOutboundTransaction>(std::move(record)));
}

void StartdForwarder::sendNewVersions(const char* caller)
{
    dprintfx(Debug::Progress, "%s: Forwarding startd version to schedd daemons.\n", caller);
    const auto takeList = [this] {
        Records startds;
        const WriteLock hold(forward_version_startd_list_lock, ToSchedds);
        dprintfx(Debug::Progress, "forward_version_startd_list size: %zu\n", forward_version_startd_list.size());
        // The swap empties the list in one step, so a startd is handed out once per entry. The
        // lock ends with this lambda, before schedds are looked up or requests queued.
        // add_startd_node() takes the same lock under a machine's lock, so locking a machine while
        // holding it could deadlock.
        startds.swap(forward_version_startd_list);
        return startds;
    };
    forwardStartdUpdateInfoToSchedd({}, 1, takeList);
}

// Goes by the StartdUp flag and leaves the forwarding list alone, so startds waiting there are
// still announced to the active schedds. Machines are read-locked one at a time, and none is
// locked while the request is queued.
void StartdForwarder::sendAllVersions(ResMgrMachine& schedd)
{
    const auto startdsUp = [] {
        Records startds;
        for (ResMgrMachine* const machine : ResMgrMachine::all()) {
            const MachineReadLock hold(*machine);
            if (machine->has(QvMachine::StartdUp))
                startds.push_back(machine);
            else
                dprintfx(Debug::Progress, "startd daemon on machine %s is not started.\n", machine->name.c_str());
        }
        return startds;
    };
    forwardStartdUpdateInfoToSchedd({&schedd}, 0, startdsUp);
}

} // namespace resmgr
