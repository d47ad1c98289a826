// This machine's part in one manager role: who holds it, and taking it over or giving it back.
#pragma once

#include "fwork/RepeatedLines.h"
#include "master/Roles.h"
#include "stream/Address.h"
#include "thread/Timer.h"

namespace master {

// The configuration lock guards it: callers hold that for reading, and the operations that change the role take it
// for writing themselves.
class FailoverRole {
public:
    explicit FailoverRole(ManagerRole role) : traits(traitsOf(role)) {}

    // Starts afresh from the configuration: the primary is active, and every candidate alive.
    void configure();
    // An alternate that holds the role gives it back to the primary.
    void retireAlternate();
    void stopTimer() { _timer.update_interval(0); }

    bool isCandidate() const { return _state != NotCandidate; }
    bool isActive() const { return _state == Active; }
    const string& lastKnown() const { return _lastKnown; }
    Strings candidatesBelow() const;

    // What other masters and the local daemons say.
    void heartbeat(const string& sender);
    // Logs it once for each sender and heartbeat interval, since a flood of them could fill the log. Called as the
    // datagram arrives, on the dispatcher, without the configuration lock: the name look-up of the line is left to
    // the pool.
    void dropForgedHeartbeat(const Address& source);
    void notify(const string& manager);
    void request(const string& requester) const;
    void timeout(const string& manager) const;
    void retiring(const string& alternate);
    // Asks every candidate who holds the role.
    void sendRequests() const;

    const RoleTraits& traits;

private:
    enum State { NotCandidate, StandBy, Active };
    struct CM_ENTRY {
        string name;
        time_t time_of_last_heartbeat;
        bool alive = true;
    };

    void takePlaceInList(const Strings& candidates);
    bool canServe() const;
    void setHeartbeatTimes();
    void setState(State state);
    bool isAlternate() const { return isCandidate() && _myIndex > 0; }
    // The length of the list for a machine that is not in it.
    size_t indexOf(const string& machine) const;

    void IntervalAction();
    void checkOnActive(time_t now);
    void enterActiveState();
    void exitActiveState(size_t successor);
    void updateEntry(size_t index);
    void changeLastKnown(const string& manager);
    void sendHeartbeats();

    State _state = NotCandidate;
    time_t _timeOfState = 0;
    time_t _lastCheck = 0, _lastHeartbeatsSent = 0; // for the log only
    std::vector<CM_ENTRY> _candidates;
    size_t _myIndex = 0;
    size_t _activeIndex = 0;
    string _lastKnown;
    long _heartbeat = 0; // seconds, as is the time-out
    long _timeout = 0;
    IntervalTimer _timer{[this] { IntervalAction(); }};
    // By sender's address, for a heartbeat interval. Its own lock guards it.
    RepeatedLines _forged{Second, RepeatedLines::Traced::Held};
};

} // namespace master
