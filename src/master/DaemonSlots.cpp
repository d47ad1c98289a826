// Starting, stopping and addressing the daemons of this machine.
#include "master/DaemonSlots.h"

#include "master/Master.h"

namespace master {

namespace {

// Decides which daemons belong on this machine and keeps one slot for each. runnableDaemons
// derives the wanted set, startStopReconfig walks it, and start or stop changes a single slot. A
// stopped daemon moves from daemon_processes to _stopped, where the next start picks it up as
// predecessor and awaitTerminated finds it to wait for. Both arrays change only under the write
// side of daemon_list_lock.
constexpr const char* ListLock = "daemon_list_lock";

// A manager that runs here is the one that the process's queue leads to.
void queueTo(daemon_index index, Ref<OutboundTransAction> request)
{
    switch (index) {
    case STARTD:
        return QvMachine::local().queueStartd(std::move(request));
    case SCHEDD:
        return QvMachine::local().queueSchedd(std::move(request));
    case CM:
        return theMaster().queueNegotiator(std::move(request));
    case RESD:
        return theMaster().queueResourceManager(std::move(request));
    case REGMGR:
        return theMaster().queueRegionalManager(std::move(request));
    // KBDD and QRYHELPER have no queue here, so a request for them is dropped.
    default:
        return;
    }
}

// Only the first candidate counts, and an empty list has no primary. An alternate gets its manager
// daemon from FailoverRole::enterActiveState instead.
bool isPrimary(ManagerRole role)
{
    const Strings candidates = candidatesOf(role);
    return !candidates.empty() && candidates.front() == localHostName();
}

} // namespace

DaemonSet runnableDaemons()
{
    DaemonSet runnable;
    runnable[CM] = isPrimary(ManagerRole::Central);
    runnable[QRYHELPER] = runnable[CM] && environmentNumber("QRYHELPER_ENABLED") == 1;
    runnable[RESD] = isPrimary(ManagerRole::Resource);
    runnable[REGMGR] = isPrimary(ManagerRole::Region);
    runnable[STARTD] = QvMachine::local().config.startdRunsHere;
    runnable[SCHEDD] = QvMachine::local().config.scheddRunsHere;
    runnable[KBDD] = settings().keyboardDaemon;

    // The order must follow daemon_index, since the index picks the name.
    constexpr const char* Names[MAX_DAEMON_COUNT] = {"CM", "Schedd", "Startd", "Kbdd", "RegMgr", "RESD", "Qryhelper"};
    for (size_t index = 0; index < runnable.size(); ++index)
        dprintfx(Debug::Progress, "%s - %s_runs_here = %s\n", __func__, Names[index],
                 runnable[index] ? "true" : "false");
    return runnable;
}

bool validateRunnableDaemons()
{
    const DaemonSet runnable = runnableDaemons();
    bool valid = true;
    // The loop goes on after a failure, so one pass validates all the wanted daemons.
    for (size_t index = 0; index < runnable.size(); ++index)
        valid &= !runnable[index] || validate(daemon_index(index));
    return valid;
}

bool DaemonSlots::startStopReconfig(DaemonSet runnable)
{
    bool valid = true;
    for (size_t index = 0; index < runnable.size(); ++index) {
        if (runnable[index])
            valid &= start(daemon_index(index));
        else
            stop(daemon_index(index));
    }
    return valid;
}

bool DaemonSlots::start(daemon_index index)
{
    if (theMaster().shuttingDown())
        return true;
    std::optional<DaemonParameters> parameters = validate(index);
    const WriteLock hold(daemon_list_lock, ListLock);
    // Asked again under the lock, since the shutdown may have begun while validate ran. A start
    // given up for that reason does not count as a failure.
    if (!parameters || theMaster().shuttingDown())
        return parameters.has_value();
    if (Ref<DaemonProcess>& slot = daemon_processes[index]) {
        slot->reconfigDaemon(std::move(*parameters));
    } else {
        slot = makeRef<DaemonProcess>(std::move(*parameters));
        // The exchange leaves the wait for the predecessor to the new daemon; awaitTerminated no
        // longer sees the old one.
        slot->startDaemonThread(std::exchange(_stopped[index], nullptr));
    }
    return true;
}

void DaemonSlots::stop(daemon_index index)
{
    const WriteLock hold(daemon_list_lock, ListLock);
    if (!daemon_processes[index])
        return;
    // No older daemon is overwritten here: start emptied this place when it filled the slot.
    _stopped[index] = std::exchange(daemon_processes[index], nullptr);
    _stopped[index]->terminateDaemon();
}

void DaemonSlots::terminateDaemons()
{
    startStopReconfig({});
}

void DaemonSlots::awaitTerminated()
{
    ReadLock hold(daemon_list_lock, ListLock);
    // The copy holds references of its own, so the long wait needs no lock and does not hold up
    // start or stop.
    const Slots stopped = _stopped;
    hold.release();
    for (const Ref<DaemonProcess>& daemon : stopped)
        if (daemon)
            daemon->awaitEnd();
}

bool DaemonSlots::runs(daemon_index index) const
{
    const ReadLock hold(daemon_list_lock, ListLock);
    return bool(daemon_processes[index]);
}

void DaemonSlots::sendSigToDaemons(int signal) const
{
    const ReadLock hold(daemon_list_lock, ListLock);
    for (const Ref<DaemonProcess>& daemon : daemon_processes)
        if (daemon)
            daemon->kill(signal);
}

void DaemonSlots::decrementRestartCounts() const
{
    dprintfx(Debug::Progress, "Entering RestartTimer::IntervalAction \n");
    const ReadLock hold(daemon_list_lock, ListLock);
    for (const Ref<DaemonProcess>& daemon : daemon_processes)
        if (daemon)
            daemon->decrementRestartCount();
}

void DaemonSlots::send(std::initializer_list<daemon_index> receivers,
                       const std::function<Ref<OutboundTransAction>()>& request) const
{
    // Each receiver gets a request of its own, and the lock that runs takes is free again before
    // the queueing.
    for (const daemon_index index : receivers)
        if (runs(index))
            queueTo(index, request());
}

} // namespace master
