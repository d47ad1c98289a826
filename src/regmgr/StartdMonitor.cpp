// The startd time-out and the forwarding tick.
#include "regmgr/StartdMonitor.h"

#include "cluster/StartdRequests.h"
#include "regmgr/OutboundTransactions.h"
#include "regmgr/RegMgrDaemon.h"

namespace regmgr {
namespace {

// A sleeping node is not spared: the resource manager knows that it sleeps, and keeps it up.
bool takeDownIfSilent(RegMgrMachine& machine, time_t now, int updateInterval)
{
    // startd_down needs this lock, and holding it from the first test on keeps an update from
    // slipping in between the test and the marking.
    const MachineWriteLock hold(machine);
    if (!machine.has(QvMachine::StartdUp))
        return false;
    const int silence = static_cast<int>(now - machine.timeStamp);
    dprintfx(Debug::Progress, "DEBUG reg_machine %s current time - time_stamp %d, update %d \n", machine.name.c_str(),
             silence, updateInterval);
    // Silence of exactly the interval is still allowed: with 300, a startd silent for 300 seconds
    // stays up and one silent for 301 goes down. A time stamp ahead of now gives a negative
    // silence, which also passes.
    if (silence <= updateInterval)
        return false;
    dprintfx(Debug::Always, "reg_machine %s down\n", machine.name.c_str());
    machine.startd_down();
    return true;
}

} // namespace

void StartdMonitor::start(long machineUpdateMilliseconds)
{
    // One figure serves twice: as the period of the timer and, divided by Second, as the silence
    // limit that monitor_machines receives. A fraction of a second is lost in that division.
    monitor_thread.update_interval(machineUpdateMilliseconds);
    forward_startd_update_thread.update_interval(Second);
}

bool StartdMonitor::startdInfo(RegMgrMachine& machine, const datum& record)
{
    dprintfx(Debug::Forwarding, "%s: StartdInfo from machine %s\n", __PRETTY_FUNCTION__, machine.name.c_str());
    const MachineWriteLock hold(machine);
    const RegMgrMachine::Update update = machine.startdInfo(record);
    // Done after the record has been taken in and whatever its outcome, so even an unreadable
    // record leaves the machine assigned to this region.
    if (machine.getMyRegion() != ownRegion())
        machine.config.region = ownRegion();
    // A record that was read only in part still counts as an update for the pace.
    if (update != RegMgrMachine::Update::Unreadable)
        _pace.noteUpdate();
    // Other updates wait for the regular tick; only a full adapter list wakes both timers at once.
    if (update != RegMgrMachine::Update::AppliedWithAdapterList)
        return false;
    monitor_thread.wakeup();
    forward_startd_update_thread.wakeup();
    dprintfx(Debug::Progress, "This is startd update with full adapter list.\n");
    return true;
}

void StartdMonitor::startdShutdown(RegMgrMachine& machine)
{
    dprintfx(Debug::Trace | Debug::Always, "@@@ StartdShutdownLocal machine %s\n", machine.name.c_str());
    const MachineWriteLock hold(machine);
    machine.startdShutdown();
    // Unlike forwardSoon, this does not wake the timer, so the change waits for the next
    // forwarding tick.
    _pace.noteChange();
}

void StartdMonitor::forwardSoon()
{
    _pace.noteChange();
    forward_startd_update_thread.wakeup();
}

void StartdMonitor::monitor_machines(int updateInterval)
{
    theRegMgr().check_orphan();
    dprintfx(Debug::Progress, "Entering Monitor Machines interval - %d secs \n", updateInterval);
    const time_t now = time(nullptr);
    bool anyWentDown = false;
    // The |= does not stop at the first machine that goes down, so the others are still checked,
    // while && spares machines that are not current the lock. All are measured against the same
    // now.
    for (RegMgrMachine* const machine : QvMachine::all<RegMgrMachine>())
        anyWentDown |= machine->isCurrent() && takeDownIfSilent(*machine, now, updateInterval);
    // One call covers all machines that went down in this round, and it comes when no machine lock
    // is held any more.
    if (anyWentDown)
        forwardSoon();
}

void StartdMonitor::forwardingTick()
{
    theRegMgr().check_orphan();
    // The pace governs only the update info. Verification requests are looked at on each tick,
    // because their batch keeps its own time.
    if (_pace.tick())
        forwardStartdUpdateInfo();
    forwardStartdVerifyRequests();
}

void StartdMonitor::forwardStartdUpdateInfo()
{
    dprintfx(Debug::Progress, "Enter %s\n", __PRETTY_FUNCTION__);
    dprintfx(Debug::Daemon | Debug::Forwarding, "%s: Forwarding startd update info to resource manager daemon.\n",
             __PRETTY_FUNCTION__);
    theRegMgr().queueResourceManager(makeRef<ForwardStartdInfoOutboundTransaction>());
    dprintfx(Debug::Progress, "Leave %s\n", __PRETTY_FUNCTION__);
}

void StartdMonitor::forwardStartdVerifyRequests()
{
    const Ref<HostTable> batch = _verifyRequests.takeDueBatch(time(nullptr));
    if (!batch)
        return;
    dprintfx(Debug::Daemon, "%s: Forwarding startd verification requests to resource manager daemon.\n",
             __PRETTY_FUNCTION__);
    theRegMgr().queueResourceManager(forwardStartdVerify(batch));
}

} // namespace regmgr
