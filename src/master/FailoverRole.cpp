// The fail-over state machine.
#include "master/FailoverRole.h"

#include "fwork/Mailer.h"
#include "fwork/RASModule.h"
#include "master/AdminMail.h"
#include "master/Master.h"

#include <algorithm>

namespace master {

namespace {

// Keeps a manager role filled from an ordered list of candidates, of which the first is the
// primary. configure rebuilds the list, this machine's place and state in it, and the timer. On
// each tick an active machine sends heartbeats to the candidates below it, while a stand-by
// machine looks for silence above it and takes the role once it has passed over all of those.
// Notices from other masters move _activeIndex and the state between ticks. checkOnActive,
// heartbeat and notify take the configuration write lock before they change either, and test again
// what they had read without it.
constexpr int DefaultHeartbeat = 300;
constexpr int DefaultRetries = 6;
constexpr int LinesOfRoleChange = 20;
constexpr int LinesOfUnfitAlternate = 5;

const char* localHost()
{
    return localHostName().c_str();
}

void reportDown(const RoleTraits& role, const string& machine)
{
    if (RASModule& module = RASModule::getDefRASModule(); module.isEnvEnabled())
        module.printMURVMsg({.eventID = role.rasEvent,
                             .subject = "Corval_negotiator",
                             .node = machine,
                             .message = formatted("The %s on machine %s is down.\n", role.rasName, machine.c_str()),
                             .reporter = machine + ':' + MasterName});
}

} // namespace

void FailoverRole::configure()
{
    const Strings candidates = candidatesOf(traits.role);
    // Until a notice says otherwise the primary counts as the manager. Without candidates the name
    // is empty.
    _lastKnown = candidates.empty() ? string() : candidates.front();
    if (traits.role != ManagerRole::Region)
        dprintfx(Debug::Always, "%s = %s\n", join(split(traits.title), "").c_str(), _lastKnown.c_str());
    else if (candidates.empty())
        dprintfx(Debug::Always, "No region definition.\n");
    else {
        dprintfx(Debug::Always, "This machine is in region %s.\n", QvMachine::local().getMyRegion().c_str());
        dprintfx(Debug::Always, "Primary region manager machine is %s\n", _lastKnown.c_str());
    }
    // changeLastKnown writes this record. It goes because a new configuration begins with the
    // primary again, not with the manager last switched to.
    removeManagerRecord(traits.role);
    theMaster().changeManager(traits.role, _lastKnown);

    takePlaceInList(candidates);
    setHeartbeatTimes();
    // Comes last because it needs both the place in the list and the heartbeat time. A machine
    // that is no candidate, or is shutting down, gets an interval of 0.
    _timer.update_interval(isCandidate() && !theMaster().shuttingDown() ? _heartbeat * Second : 0);
}

void FailoverRole::takePlaceInList(const Strings& candidates)
{
    _candidates.clear();
    for (const string& name : candidates) {
        dprintfx(Debug::Progress, "Adding machine %s to %s\n", name.c_str(), traits.listName);
        // Silence is counted from now on, so nobody is marked as silent before a whole _timeout
        // has passed since the configuration.
        _candidates.push_back({name, time(nullptr)});
    }
    _activeIndex = 0;
    _myIndex = indexOf(localHostName());
    // This test must come before the one for 0: with an empty list the index and the size are both
    // 0, and the machine would otherwise become Active.
    if (_myIndex == _candidates.size()) {
        setState(NotCandidate);
    } else if (_myIndex == 0) {
        dprintfx(Debug::Progress, "%s is %s\n", traits.primaryMachine, localHost());
        setState(Active);
    } else {
        dprintfx(Debug::Progress, "%s is %s \n", localHost(), traits.alternateMachine);
        // Only an alternate is tested. The primary is Active by its place alone, whether or not
        // its daemon can start.
        setState(canServe() ? StandBy : NotCandidate);
    }
}

// Finds out at configuration time what would otherwise show only at a takeover. An alternate that
// fails is no candidate until the next configuration, and the administrator is told by mail.
bool FailoverRole::canServe() const
{
    if (validate(traits.slot))
        return true;
    dprintfx(Debug::Error, "%s is unable to serve as alternate %s\n", localHost(), traits.words);
    OXRErrorLog(traits.errorLogTopic, "%s is unable to serve as alternate %s", localHost(), traits.title);
    mail_to_admin(ProblemSubject, formatted("Machine is unable to serve as an alternate %s", traits.words),
                  LinesOfUnfitAlternate);
    return false;
}

void FailoverRole::setHeartbeatTimes()
{
    const int interval = settings().failoverHeartbeatInterval;
    const int retries = settings().failoverHeartbeatRetries;
    dprintfx(Debug::Progress, "CONFIG - Master::init_params - %s_heartbeat = %d\n", traits.capitalTag, interval);
    dprintfx(Debug::Progress, "CONFIG - Master::init_params - %s_timeout = %d\n", traits.capitalTag, retries);
    _heartbeat = interval < 1 ? DefaultHeartbeat : interval;
    // In seconds, as it is compared with differences of time(). The defaults give 300 * 6 = 1800;
    // an interval of 60 with retries of 0 gives 60 * 6 = 360.
    _timeout = _heartbeat * (retries < 1 ? DefaultRetries : retries);
    _forged.setInterval(_heartbeat * Second);
    if (interval < 1) {
        dprintfx(Debug::Error, "WARNING: Value specified for %s\n", traits.intervalKeyword);
        dprintfx(Debug::Error, "%8s (%d) is invalid. Default value (%ld) will be used.\n\n", " ", interval, _heartbeat);
    }
    if (retries < 1) {
        dprintfx(Debug::Error, "WARNING: Value specified for %s (%d) \n", traits.retriesKeyword, retries);
        dprintfx(Debug::Error, "%8s is invalid. Default value (%ld) will be used.\n\n", " ", _timeout);
    }
}

// The time is renewed even when the state stays the same. retiring measures from it how long the
// role has been held.
void FailoverRole::setState(State state)
{
    _state = state;
    _timeOfState = time(nullptr);
}

// The comparison is exact and the first match wins. A missing name yields the size of the list,
// which callers must test before they use the index.
size_t FailoverRole::indexOf(const string& machine) const
{
    return std::ranges::find(_candidates, machine, &CM_ENTRY::name) - _candidates.begin();
}

Strings FailoverRole::candidatesBelow() const
{
    Strings names;
    // Duplicates count at their first place only. With the list A, B, C, B, D on machine B, at
    // index 1, the result is C, D: the second B, at index 3, has indexOf 1 and is skipped. For a
    // machine not in the list the loop starts past the end and the result is empty.
    for (size_t index = _myIndex + 1; index < _candidates.size(); ++index)
        if (const string& name = _candidates[index].name; indexOf(name) == index)
            names.push_back(name);
    return names;
}

void FailoverRole::IntervalAction()
{
    const time_t now = time(nullptr);
    dprintfx(Debug::Always, "Entering %s at %ld.\n", (traits.tag + string("RTimer::IntervalAction")).c_str(),
             long(now));
    // Read without the lock, so checkOnActive asks again. In the state NotCandidate a tick does
    // nothing more.
    if (_state == StandBy) {
        dprintfx(Debug::Always, "In stand-by state, Last heartbeat check was at %ld.\n", long(_lastCheck));
        dprintfx(Debug::Progress, "Checking for %sheartbeat.\n",
                 traits.role == ManagerRole::Resource ? "resource manager " : "");
        _lastCheck = now;
        checkOnActive(now);
    } else if (_state == Active) {
        dprintfx(Debug::Always, "In active state, Last heartbeat was sent at %ld.\n", long(_lastHeartbeatsSent));
        dprintfx(Debug::Progress, "Queuing heartbeats.\n");
        sendHeartbeats();
    }
}

// Moves on by one candidate a check, which gives each of those above this machine its turn.
void FailoverRole::checkOnActive(time_t now)
{
    // The caller took now before this wait. A heartbeat that came in meanwhile has a later time,
    // which makes the difference negative and so never too old.
    const ConfigWriteLock configuration;
    if (_state != StandBy || theMaster().shuttingDown())
        return;
    // All candidates above are judged, though only the one at _activeIndex is acted on. One that
    // fell silent earlier is therefore already marked when its turn comes.
    for (size_t index = 0; index < _myIndex; ++index)
        if (now - _candidates[index].time_of_last_heartbeat >= _timeout)
            _candidates[index].alive = false;

    const CM_ENTRY& active = _candidates[_activeIndex];
    if (active.alive)
        return;
    dprintfx(Debug::Always, "NOT receiving heartbeat from %s %s\n", traits.words, active.name.c_str());
    // With this machine at index 2 and both others silent, the first check moves _activeIndex from
    // 0 to 1 and the second from 1 to 2, which is the takeover. The reference active still means
    // the candidate passed over last, so that is the machine reported as down.
    if (++_activeIndex == _myIndex) {
        enterActiveState();
        reportDown(traits, active.name);
    }
}

// The role is taken even when its daemon cannot start.
void FailoverRole::enterActiveState()
{
    dprintfx(Debug::Always, "Alternate %1$s %2$s will become an active %1$s\n", traits.words, localHost());
    OXRErrorLog(traits.errorLogTopic, "Alternate %1$s %2$s will become an active %1$s.", traits.title, localHost());
    changeLastKnown(localHostName());
    theMaster().daemons.start(traits.slot);
    updateEntry(_myIndex);
    // Sent at once and not at the next tick, because the candidates below see the same silence and
    // move on too. Where they had marked this machine as silent, its heartbeat makes them call
    // notify and follow it.
    sendHeartbeats();
    setState(Active);
    mail_to_admin(ProblemSubject, traits.recoveryText, LinesOfRoleChange);
    if (traits.role != ManagerRole::Region)
        theMaster().schedds.startAsking();
}

void FailoverRole::exitActiveState(size_t successor)
{
    const string& name = _candidates[successor].name;
    dprintfx(Debug::Always, "Alternate %s %s will return to stand-by state\n", traits.words, localHost());
    if (traits.role == ManagerRole::Central)
        OXRErrorLog(traits.errorLogTopic, "Alternate Central Manager %s will return to stand-by state", localHost());
    dprintfx(Debug::Progress, "Master::exit_%s_state - about to send %s_RETIRING to %s\n", traits.tag,
             traits.capitalTag, name.c_str());
    // Tried without limit, since the successor recycles its daemon on this notice. If it were
    // lost, those that followed the alternate might not be brought back.
    QvMachine::get(name)->queueStreamMaster(notice(traits.retiring, OutboundTransAction::RetryForEver));

    setState(StandBy);
    // The successor becomes the one to watch, with a fresh time, so that the next check does not
    // pass over it for its old silence.
    updateEntry(successor);
    theMaster().daemons.stop(traits.slot);
    mail_to_admin("Corvalle Information\n", formatted("Alternate %s returned to stand-by state", traits.words),
                  LinesOfRoleChange);
    // Relies on setState above: when the resource role itself steps down, it must no longer be
    // active at this test. When the central role steps down, the asking goes on as long as the
    // resource role is active here.
    if (traits.role != ManagerRole::Region && !theMaster().role(ManagerRole::Resource).isActive())
        theMaster().schedds.stopAsking();
}

void FailoverRole::retireAlternate()
{
    // The role goes back to the primary, index 0, without waiting for a sign of life from it.
    if (isAlternate() && isActive())
        exitActiveState(0);
}

// Both fields must change together: alive with an old time would be undone by the next check.
void FailoverRole::updateEntry(size_t index)
{
    _activeIndex = index;
    _candidates[index].alive = true;
    _candidates[index].time_of_last_heartbeat = time(nullptr);
}

void FailoverRole::changeLastKnown(const string& manager)
{
    theMaster().changeManager(traits.role, manager);
    _lastKnown = manager;
    dprintfx(Debug::Always, "Switching %s to %s\n", traits.words, manager.c_str());
    writeManagerRecord(traits.role, manager);
}

// Each on the candidate's own queue, since finding its address may take long.
void FailoverRole::sendHeartbeats()
{
    _lastHeartbeatsSent = time(nullptr);
    // The lambda runs later, so it takes copies of the name and the command and does not touch the
    // role. When the datagram cannot be sent, the same command goes over a stream with 0 retries,
    // as the next tick brings another heartbeat anyway.
    for (const string& name : candidatesBelow())
        QvMachine::get(name)->queueLocal([name, command = traits.heartbeat] {
            const BlockingScope resolving;
            dprintfx(Debug::Progress, "Sending heartbeat to %s.\n", name.c_str());
            if (!sendDatagram(name, settings().ports.masterDatagram, command))
                QvMachine::get(name)->queueStreamMaster(notice(command, 0));
        });
}

// The first after a silence says that its sender holds the role.
void FailoverRole::heartbeat(const string& sender)
{
    dprintfx(Debug::Progress, "Received heartbeat from machine = %s\n", sender.c_str());
    // Looked up first without the write lock, so that a stranger's heartbeat need not wait for it.
    // The index is then taken anew, because a configuration may have rebuilt the list in between.
    if (indexOf(sender) == _candidates.size())
        return;
    const ConfigWriteLock configuration;
    const size_t index = indexOf(sender);
    if (index == _candidates.size())
        return;
    _candidates[index].time_of_last_heartbeat = time(nullptr);
    // A candidate already alive only has its time renewed. notify takes the configuration lock
    // again while it is held here, so that lock must allow the same thread to take it twice.
    if (!std::exchange(_candidates[index].alive, true))
        notify(sender);
}

// Forged addresses are countless: each sender has a line an interval, and all of them a few.
void FailoverRole::dropForgedHeartbeat(const Address& source)
{
    // The key is the raw address and not the host name, which is resolved only in the submitted
    // task.
    const std::optional<int> held = _forged.due(string(source.bytes()));
    if (!held)
        return;
    // The reading thread neither resolves names nor writes the log.
    Thread::submit([tag = traits.tag, source, held = *held] {
        dprintfx(Debug::Always, "Dropped a %sheartbeat datagram from %s, which did not come from a reserved port.%s\n",
                 tag, source.hostName().c_str(), RepeatedLines::heldBack(held).c_str());
    });
}

void FailoverRole::notify(const string& manager)
{
    const ConfigWriteLock configuration;
    dprintfx(Debug::Progress, "%s = %s\n", traits.noticeHeard, manager.c_str());
    // An active primary gives way to nobody.
    if (isActive() && !isAlternate())
        return;
    // Take an alternate at index 2. A notice from index 2 or 3 is ignored. While it is active, one
    // from 0 or 1 makes it step down. While it stands by and watches 1, one from 0 moves the watch
    // to 0, and one from 1, if already last known, only repeats the local notices. A manager
    // outside the list skips all this and is adopted.
    if (const size_t index = indexOf(manager); isAlternate() && index < _candidates.size()) {
        if (index >= _myIndex)
            return;
        if (isActive()) {
            exitActiveState(index);
        } else if (index < _activeIndex) {
            updateEntry(index);
        } else if (index == _activeIndex && manager == _lastKnown) {
            dprintfx(Debug::Progress, "%s: Redundant notification received.\n", __func__);
            // The manager may have restarted, and then needs this machine's whole reports again.
            return theMaster().notifier.sendLocalNotifications(traits.role);
        }
    }
    // Must come before the two calls below, which are given the role but not the manager's name.
    changeLastKnown(manager);
    theMaster().notifier.sendLocalNotifications(traits.role);
    theMaster().notifier.forward(traits.role);
}

void FailoverRole::request(const string& requester) const
{
    // A machine that does not hold the role stays silent, so of the candidates that sendRequests
    // asks, only an active one replies.
    if (isActive())
        QvMachine::get(requester)->queueStreamMaster(managerNotice(traits.role));
}

void FailoverRole::sendRequests() const
{
    dprintfx(Debug::Progress, "Sending %s_REQUEST to %zu potential %ss\n", traits.capitalTag, _candidates.size(),
             traits.words);
    for (const CM_ENTRY& candidate : _candidates) {
        dprintfx(Debug::Progress, "Sending %s request to %s\n", traits.words, candidate.name.c_str());
        QvMachine::get(candidate.name)->queueStreamMaster(notice(traits.request, 0));
    }
}

void FailoverRole::timeout(const string& manager) const
{
    dprintfx(Debug::Progress, "Received timeout on %s \"%s\"\n", traits.words, manager.c_str());
    // The daemon merely has an outdated name. It is sent the current one, and no candidate is
    // asked.
    if (manager != _lastKnown) {
        dprintfx(Debug::Progress, "A daemon's %s \"%s\" does not match master's \"%s\"\n", traits.words,
                 manager.c_str(), _lastKnown.c_str());
        return theMaster().notifier.sendLocalNotifications(traits.role);
    }
    if (isActive())
        dprintfx(Debug::Progress, "This machine is an active %s\n", traits.words);
    // Either another machine should hold the role, or this one holds it without a running daemon;
    // both ways the candidates are asked who is active. What remains is a local daemon that runs
    // but was not reached, and that is left to the administrator.
    if (!isActive() || !theMaster().daemons.runs(traits.slot))
        return sendRequests();
    const string text =
        formatted("A local Corvalle daemon was unable to connect to the %s on %s.\n", traits.words, localHost());
    dprintfx(Debug::Always, "%s", text.c_str());
    mail_to_admin(ProblemSubject, text);
}

// The daemon starts afresh and announces itself, which brings back those that followed the alternate.
void FailoverRole::retiring(const string& alternate)
{
    dprintfx(Debug::Progress, "Received %s_retiring from machine = %s\n", traits.retiringTag, alternate.c_str());
    // Only a candidate below can have stood in for this machine, so notices from others are
    // ignored.
    if (!contains(candidatesBelow(), alternate)) {
        dprintfx(Debug::Always, "Ignoring a retiring notice from %s, which is no %s candidate below this machine.\n",
                 alternate.c_str(), traits.words);
        return;
    }
    // A role taken up no more than one heartbeat ago is left alone: with 300 seconds, a notice
    // after 300 is ignored and one after 301 recycles the daemon.
    if (!isActive() || time(nullptr) - _timeOfState <= _heartbeat)
        return;
    if (traits.role != ManagerRole::Resource) {
        const DaemonSettings& daemon = traits.slot == CM ? settings().negotiator : settings().regionManager;
        dprintfx(Debug::Always, "Recycling %s due to retiring alternate %s %s\n", daemon.program.c_str(), traits.words,
                 alternate.c_str());
    }
    // A start alone would merely reconfigure the running daemon. After stop the slot is empty, so
    // start makes a new process that gets the old one as its predecessor.
    theMaster().daemons.stop(traits.slot);
    theMaster().daemons.start(traits.slot);
}

} // namespace master
