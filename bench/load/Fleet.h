// Plays the execution daemons of many machines, each on a connection of its own.
#pragma once

#include "bench/load/Traffic.h"
#include "standins/common/StandIn.h"

#include <span>

namespace bench {

// Its machines are those that the administration file puts in this machine's region, with a startd. Their manager,
// the region's or else the resource manager, runs here. Orders:
//
//     machines         encodes each machine's adapter list and first report
//     connect          connects them all, and sends those
//     state STATE      encodes a full report of each machine in that state
//     burst            sends those
//     every SECONDS    reports and heartbeats, spread evenly over that period; 0 stops them
//     mute ADDRESS     that adapter sends one last heartbeat
//     reports          prints how many have been sent
class Fleet {
public:
    void setUp(standin::StandIn& daemon);

private:
    struct Node {
        QvMachine* machine;
        datum prepared;
        Channel channel = {};
    };

    void prepare();
    void connect();
    void connect(std::span<Node> nodes) const;
    void enterState(const string& state);
    void sendPrepared(Node& node);
    void reportNext();
    bool takeHeartbeatMap(const standin::Incoming& request);
    void sendHeartbeat(const string& sender) const;

    Destination _manager;
    std::vector<Node> _nodes;
    size_t _reports = 0;
    std::map<string, Address> _heartbeatReceivers; // by the sender's address
    QvSocket _heartbeatSocket;
    Pace _pace{[this] { reportNext(); }};
};

} // namespace bench
