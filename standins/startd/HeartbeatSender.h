// The stand-in startd's adapter heartbeats.
#pragma once

#include "cluster/Heartbeats.h"
#include "standins/common/StandIn.h"

#include <map>
#include <set>

namespace standin {

// Follows the latest heartbeat map. Orders: "mute ADDRESS" and "unmute ADDRESS". The control lock guards it.
class HeartbeatSender {
public:
    void setUp(StandIn& startd);

    bool paused = false;

private:
    bool takeMap(const Incoming& request);
    void send();
    // From a reserved port of that address, which only root can bind, so that the region manager may believe that a
    // daemon sent it; made once and kept while the map names the address. Null when none can be had now.
    const QvSocket* socketFor(const string& sender);

    QvAdapterHeartbeat _map;
    std::set<string> _muted;
    std::map<string, QvSocket> _sockets; // by sender's address
    std::set<string> _unbound;           // senders whose failure has been logged
    IntervalTimer _timer{[this] { send(); }, IntervalTimer::WithControl};
};

} // namespace standin
