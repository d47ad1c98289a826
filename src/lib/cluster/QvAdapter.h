// A machine's network adapters.
#pragma once

#include "sdo/Types.h"
#include "stream/QvStream.h"
#include "util/Text.h"

enum HeartbeatStatus_t : int { HB_UNKNOWN = 0, HB_UP = 1, HB_DOWN = 2, HB_REGION_DOWN = 3 };

// A value: it belongs to its machine, whose lock guards it.
struct QvAdapter {
    enum ConnectionStatus : int { Ready, NotConnected, Down };

    struct Interface {
        string address; // both as inet_ntop writes them
        string netmask;

        bool usable() const { return !address.empty() && !netmask.empty(); }
        bool operator==(const Interface&) const = default;
        bool route(QvStream& stream) { return stream.routeAll(address, netmask); }
    };

    QV_Type kind = QV_AdapterType;
    string name;
    string interfaceName;
    string networkType;
    Interface ipv4;
    Interface ipv6;
    bool configuredUp = true; // as its machine sees it
    HeartbeatStatus_t heartbeatStatus = HB_UNKNOWN;
    ConnectionStatus connectionStatus = Ready;
    // Of switch adapters.
    long networkId = 0;
    int connectionEntries = 0;
    int collectiveGroups = 0;
    std::vector<QvAdapter> members; // of an aggregate

    // The one of the cluster's socket family.
    const Interface& interface() const;
    bool isKindOf(QV_Type type) const;
    // Stores the status, and derives the connection status from it.
    void setAdapterHeartbeatStatusValue(HeartbeatStatus_t status);
    // With the heartbeat flag on, they trace what they give.
    const char* configStateName() const;
    const char* connectionStateName() const;
    // One line for listings.
    string format() const;

    bool operator==(const QvAdapter&) const = default;
    bool route(QvStream& stream);

    // The interfaces of this machine, apart from loopback.
    static std::vector<QvAdapter> buildLocalAdapters();
};

// Visits each adapter, or for an aggregate each of its members.
template <class Adapters, class Visitor>
void forEachInterface(Adapters& adapters, Visitor visit)
{
    for (auto& adapter : adapters) {
        if (!adapter.isKindOf(QV_AggregateAdapterType))
            visit(adapter);
        else
            for (auto& member : adapter.members)
                visit(member);
    }
}
