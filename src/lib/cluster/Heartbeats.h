// What execution daemons, region managers and the managers above them tell each other about adapters.
#pragma once

#include "cluster/QvMachine.h"

// How a heartbeat datagram begins.
inline constexpr std::string_view HEARTBEAT_STRING = "QV_HB\n";

const char* translateAdapterHeartbeatStatusName(HeartbeatStatus_t status);

// The heartbeat map: between which addresses an execution daemon sends heartbeats, and how often.
struct QvAdapterHeartbeat {
    // The address under its netmask, as text. Nothing unless both are addresses of one family.
    static std::optional<string> getSubnet(const QvAdapter::Interface& interface);

    void dump(DebugFlags flags) const;
    bool route(QvStream& stream) { return stream.routeAll(port, interval, pairs); }

    int port = 0;
    int interval = 0;                                                // seconds
    RoutableContainer<std::vector<std::pair<string, string>>> pairs; // sender's address, receiver's address
};

// A startd's adapter list, as a region manager takes it. The caller holds the machine's lock.
datum encodeAdapterList(const QvMachine& machine);
bool decodeAdapterList(QvMachine& machine, const datum& record);

// A heartbeat status report: a count, then each machine's name, startd state, heartbeat status and adapters.
// Takes each machine's lock. Nothing after a failure, which is logged.
std::optional<datum> encodeHeartbeatStatus(const std::vector<QvMachine*>& machines, QV_RouteDaemon receiver);
