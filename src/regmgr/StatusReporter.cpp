// The send thread, its request, and the check of the own interfaces.
#include "regmgr/StatusReporter.h"

#include "regmgr/AdminMail.h"
#include "regmgr/HeartbeatLog.h"
#include "regmgr/RegMgrDaemon.h"

namespace regmgr {
namespace {

// Carries heartbeat status changes from any thread to two managers through one send thread.
// report() queues changes and posts an event; the thread takes the whole queue, merges the
// machines into each manager's unreported map and starts a request when none is under way. A
// request that ends posts the same event if more has gathered, which closes the circle. The same
// wake-ups also drive the check of the own interfaces, which mails about those that are newly
// down.
constexpr const char* QueueLockName = "Status Change Queue";

// Nothing when the machine's interfaces cannot be listed.
std::optional<std::vector<QvAdapter>> getListOfDownInterfaces()
{
    std::vector<QvAdapter> adapters = QvAdapter::buildLocalAdapters();
    // An empty list counts as a failure, whereas a machine with all interfaces up gives a result
    // that holds an empty vector.
    if (adapters.empty())
        return std::nullopt;
    std::erase_if(adapters, [](const QvAdapter& adapter) { return adapter.configuredUp; });
    return adapters;
}

} // namespace

// One report to one manager. Its lifetime is the mark that a report is under way: the constructor
// sets the flag and the destructor clears it, so holding a reference longer than needed delays the
// next report.
class StatusReporter::SendHeartbeatStatus final : public OutboundTransAction {
public:
    SendHeartbeatStatus(Manager& manager, Event& whenMoreIsWaiting)
        : OutboundTransAction(SendHeartbeatStatusCmd), _manager(manager), _whenMoreIsWaiting(whenMoreIsWaiting)
    {
        dprintfx(Debug::Progress, "SendHeartbeatStatus: Constructor.\n");
        _manager.reportUnderWay = true;
        // Empties the map, so that machines changing from now on gather for the next report. The
        // constructor has to run on the send thread, which alone may touch that map.
        for (const auto& [name, machine] : std::exchange(_manager.unreported, {}))
            _machinesToRoute.push_back(machine);
        _data = encodeHeartbeatStatus(_machinesToRoute, _manager.daemon);
    }

    ~SendHeartbeatStatus() override
    {
        // The flag is cleared before moreIsWaiting is read, the reverse of the order in sendTo.
        // Swapped, both sides could miss each other and waiting machines would stay unreported
        // until another change.
        _manager.reportUnderWay = false;
        if (_manager.moreIsWaiting)
            _whenMoreIsWaiting.post();
    }

    bool isEncoded() const { return _data.has_value(); }

    // A report that comes late must not undo the newer startd states that were forwarded before it.
    _reinit_rc reInit() override
    {
        // Without the old data, do_command encodes the machines again with the status they have by
        // then.
        _data.reset();
        return RETRY;
    }

    bool do_command() override
    {
        dprintfx(Debug::Trace, "SendHeartbeatStatus OutboundTransaction\n");
        if (!_data)
            _data = encodeHeartbeatStatus(_machinesToRoute, _manager.daemon);
        // A failed encoding on a retry ends in the same failure as a failed send.
        if (!_data || !stream->put(*_data))
            return failure("SendHeartbeatStatus: Failed to send adapter heartbeat status to %s.\n", _manager.title);
        if (!stream->endofrecord())
            return failure("SendHeartbeatStatus: Failed to send endofrecord to %s.\n", _manager.title);
        int ack = 0;
        return receive_ack(ack) ||
               failure("SendHeartbeatStatus: Failed to receive acknowledgement from %s.\n", _manager.title);
    }

private:
    Manager& _manager;
    Event& _whenMoreIsWaiting;
    std::vector<QvMachine*> _machinesToRoute;
    std::optional<datum> _data;
};

bool StatusReporter::startSendAdapterStatusThread()
{
    return Thread::start([this] { sendAdapterStatus(); }, Thread::Unlocked, "Send Adapter Status Thread") == 0;
}

void StatusReporter::report(const std::vector<StatusChange>& changes)
{
    if (changes.empty())
        return;
    dprintfx(HeartbeatLines, "HB: %s: Posting status change event\n", __PRETTY_FUNCTION__);
    const WriteLock hold(statusChangeQueueLock, QueueLockName);
    statusChangeQueue.insert(statusChangeQueue.end(), changes.begin(), changes.end());
    // Posted under the queue lock, because takeChanges resets the event under that lock. A post is
    // thus never wiped out while its changes remain in the queue.
    statusChangeEvent.post();
}

void StatusReporter::sendAdapterStatus()
{
    for (;;) {
        const std::vector<StatusChange> changes = takeChanges();
        // Runs on each wake-up but limits itself by time.
        checkOwnInterfaces();
        for (const auto& [machine, address] : changes)
            dprintfx(HeartbeatLines, "HB: Sending status for %s:%s.\n", machine->name.c_str(), address.c_str());
        // Goes on even when changes is empty: the event may come from a finished report, and then
        // the machines gathered meanwhile are to be sent.
        for (Manager& manager : _managers)
            sendTo(manager, changes);
    }
}

std::vector<StatusChange> StatusReporter::takeChanges()
{
    statusChangeEvent.wait();
    dprintfx(HeartbeatLines, "HB: %s: status change event was received\n", __PRETTY_FUNCTION__);
    const WriteLock hold(statusChangeQueueLock, QueueLockName);
    // Reset before the queue is handed over, and before sendTo looks at the flags, so a post that
    // comes later leads to another round.
    statusChangeEvent.reset();
    dprintfx(heartbeatDetail(), "HB: %s:: Status change queue size is %zu\n", __PRETTY_FUNCTION__,
             statusChangeQueue.size());
    return std::exchange(statusChangeQueue, {});
}

void StatusReporter::sendTo(Manager& manager, const std::vector<StatusChange>& changes)
{
    // Only the machine is noted, not the address. Changes for a:1, a:2 and b:1 therefore leave two
    // entries, a and b.
    for (const StatusChange& change : changes)
        manager.unreported.emplace(change.machine->name, change.machine);
    // In this order, either this thread sees that the last report is done, or that one's end wakes it.
    manager.moreIsWaiting = !manager.unreported.empty();
    if (!manager.moreIsWaiting || manager.reportUnderWay)
        return;
    // The request about to be made takes everything unreported. If the flag stayed set, its
    // destructor would wake this thread for nothing.
    manager.moreIsWaiting = false;

    dprintfx(HeartbeatLines, "HB: SendHeartbeatStatus to %s.\n", manager.title);
    const Ref<SendHeartbeatStatus> request = makeRef<SendHeartbeatStatus>(manager, statusChangeEvent);
    if (!request->isEncoded())
        return;
    if (manager.daemon == QV_XactCM)
        theRegMgr().queueNegotiator(request);
    else
        theRegMgr().queueResourceManager(request);
}

void StatusReporter::checkOwnInterfaces()
{
    const time_t now = time(nullptr);
    if (now - local_down_adapters_check < get_adapter_heartbeat_interval())
        return;
    // Noted before the listing, so that a failed one also waits a whole interval before the next
    // try. The initial 0 lets the first call through.
    local_down_adapters_check = now;
    const std::optional<std::vector<QvAdapter>> down = getListOfDownInterfaces();
    if (!down)
        return dprintfx(Debug::Always, "HB: getListOfDownInterfaces() failed.\n");

    // Replaced only after a successful listing, so a failure does not lead to repeated mails. With
    // en0 and en1 down before and en1 and en2 now, en0 is logged as up, en2 is mailed about, and
    // en1 causes neither.
    const Strings mailedBefore = std::exchange(local_down_adapters, {});
    for (const QvAdapter& adapter : *down)
        local_down_adapters.push_back(adapter.interfaceName);
    for (const string& name : mailedBefore)
        if (!contains(local_down_adapters, name))
            dprintfx(Debug::Always, "Region manager adapter %s has been %s now.\n", name.c_str(),
                     down->empty() ? "Up" : "UP");
    for (const QvAdapter& adapter : *down)
        if (!contains(mailedBefore, adapter.interfaceName))
            mailToAdminAdapterDown(adapter);
}

} // namespace regmgr
