// The stand-in startd's adapter heartbeats.
#pragma once

#include "cluster/Heartbeats.h"
#include "standins/common/StandIn.h"

#include <set>

namespace standin {

// Follows the latest heartbeat map. Orders: "mute ADDRESS" and "unmute ADDRESS". The control lock guards it.
class HeartbeatSender {
public:
    void setUp(StandIn& startd);

    bool paused = false;

private:
    bool takeMap(const Incoming& request);
    void send() const;

    QvAdapterHeartbeat _map;
    std::set<string> _muted;
    IntervalTimer _timer{[this] { send(); }, IntervalTimer::WithControl};
};

} // namespace standin
