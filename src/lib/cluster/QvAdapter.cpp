// Adapter states, their wire form, and the adapters of this machine.
#include "cluster/QvAdapter.h"

#include "cluster/Heartbeats.h"
#include "config/Settings.h"
#include "sdo/RecordScope.h"
#include "stream/Address.h"

#include <algorithm>
#include <ifaddrs.h>
#include <net/if.h>

// The choice is made by configuration and not by which side is filled, so the result may be empty
// for an adapter that has only the other family.
const QvAdapter::Interface& QvAdapter::interface() const
{
    return settings().usesIpv6() ? ipv6 : ipv4;
}

bool QvAdapter::isKindOf(QV_Type type) const
{
    switch (type) {
    case QV_AdapterType:
        return true;
    // A striped adapter counts as an aggregate too.
    case QV_AggregateAdapterType:
        return kind == type || kind == QV_StripedAdapterType;
    case QV_SwitchAdapterType:
        // Whatever is neither plain, aggregate nor striped is a switch adapter, so a new kind
        // falls in here unless it is excluded.
        return kind != QV_AdapterType && !isKindOf(QV_AggregateAdapterType);
    default:
        return kind == type;
    }
}

void QvAdapter::setAdapterHeartbeatStatusValue(HeartbeatStatus_t status)
{
    heartbeatStatus = status;
    // A configured failure outranks the heartbeat, and only HB_DOWN means not connected:
    // HB_UNKNOWN and HB_REGION_DOWN leave the adapter Ready. Set configuredUp before calling this,
    // since the result is stored.
    connectionStatus = !configuredUp ? Down : status == HB_DOWN ? NotConnected : Ready;
}

const char* QvAdapter::configStateName() const
{
    const char* const state = configuredUp ? "READY" : "ErrDown";
    dprintfx(Debug::Heartbeat, "%s: %s config state is %s\n", __PRETTY_FUNCTION__, name.c_str(), state);
    return state;
}

const char* QvAdapter::connectionStateName() const
{
    const char* const state = connectionStatus == Ready  ? "READY"
                              : connectionStatus == Down ? "ErrDown"
                                                         : "ErrNotConnected";
    dprintfx(Debug::Heartbeat, "%s: %s connection state is %s\n", __PRETTY_FUNCTION__, name.c_str(), state);
    return state;
}

string QvAdapter::format() const
{
    const char* const state = connectionStateName();
    const char* const heartbeat = translateAdapterHeartbeatStatusName(heartbeatStatus);
    return name + '(' + join(Strings{networkType, interfaceName, interface().address, state, heartbeat}, ",") + ')';
}

bool QvAdapter::route(QvStream& stream)
{
    const RecordScope scope(stream, true);
    // A record nested too deep fails before any of its fields is routed. The order of the fields
    // is the wire format.
    return !scope.tooDeep() &&
           stream.routeAll(kind, name, interfaceName, networkType, ipv4, ipv6, configuredUp, heartbeatStatus,
                           connectionStatus, networkId, connectionEntries, collectiveGroups, members);
}

std::vector<QvAdapter> QvAdapter::buildLocalAdapters()
{
    std::vector<QvAdapter> adapters;
    ifaddrs* interfaces = nullptr;
    // On failure the list is empty, just as for a machine with loopback only.
    if (getifaddrs(&interfaces) != 0)
        return adapters;
    // The system lists one entry per address, so an interface may come up several times; its
    // entries are gathered by name into one adapter.
    for (const ifaddrs* one = interfaces; one; one = one->ifa_next) {
        // An interface without an address has a null pointer here.
        const int family = one->ifa_addr ? one->ifa_addr->sa_family : AF_UNSPEC;
        if ((family != AF_INET && family != AF_INET6) || one->ifa_flags & IFF_LOOPBACK)
            continue;
        const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        const Interface found{Address(one->ifa_addr, length).text(), Address(one->ifa_netmask, length).text()};
        // IPv6 link-local addresses mean nothing beyond their own link. An interface with no other
        // address yields no adapter.
        if (found.address.starts_with("fe80:"))
            continue;
        auto adapter = std::ranges::find(adapters, string(one->ifa_name), &QvAdapter::name);
        if (adapter == adapters.end())
            adapter = adapters.emplace(adapters.end());
        adapter->name = adapter->interfaceName = one->ifa_name;
        adapter->networkType = "ethernet";
        adapter->configuredUp = one->ifa_flags & IFF_UP && one->ifa_flags & IFF_RUNNING;
        // The first usable address of each family stays; later ones are ignored.
        if (Interface& slot = family == AF_INET ? adapter->ipv4 : adapter->ipv6; !slot.usable())
            slot = found;
        // Comes after configuredUp, from which it derives the connection status.
        adapter->setAdapterHeartbeatStatusValue(HB_UNKNOWN);
    }
    freeifaddrs(interfaces);
    return adapters;
}
