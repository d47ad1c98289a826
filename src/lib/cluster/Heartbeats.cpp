// Subnets, heartbeat maps, adapter lists and heartbeat status reports.
#include "cluster/Heartbeats.h"

#include "cluster/Reports.h"

#include <arpa/inet.h>

namespace {

// Used for both writing and reading, so the two sides agree. The command limits the record to the
// adapter list, and the startd as sender makes QvMachine::decode keep the heartbeat states already
// known.
constexpr RouteFlag AdapterListFlag{QV_XactStartd, QV_XactRegMgr, SendAllAdapters};

// The name goes ahead of the machine because the heartbeat selection in QvMachine::routePlan
// leaves it out. A read lock is enough, as that plan clears no change bits.
bool bufferMachine(QvStream& stream, const QvMachine& machine)
{
    const MachineReadLock hold(machine);
    const char* const name = machine.name.c_str();
    if (!stream.put(machine.name))
        return failure("SendHeartbeatStatus: Failed to buffer machine name %s.\n", name);
    dprintfx(Debug::Progress, "SendHeartbeatStatus: Routed machine name %s into data buffer.\n", name);
    if (!stream.put(machine))
        return failure("SendHeartbeatStatus: Failed to buffer machine %s.\n", name);
    dprintfx(Debug::Progress, "SendHeartbeatStatus: Routed machine 0x%p into data buffer.\n",
             static_cast<const void*>(&machine));
    return true;
}

// The count comes first so that the reader knows how many machines follow; an empty list still
// gives a complete record with a count of 0. One failure abandons the whole report.
bool bufferMachines(QvStream& stream, const std::vector<QvMachine*>& machines)
{
    const int count = static_cast<int>(machines.size());
    if (!stream.put(count))
        return failure("SendHeartbeatStatus: Failed to buffer number of machines %d.\n", count);
    for (const QvMachine* const machine : machines)
        if (!bufferMachine(stream, *machine))
            return false;
    dprintfx(Debug::Progress, "SendHeartbeatStatus: Routed %d machine(s) into data buffer.\n", count);
    return stream.endofrecord();
}

} // namespace

const char* translateAdapterHeartbeatStatusName(HeartbeatStatus_t status)
{
    switch (status) {
    case HB_UP:
        return "HB_UP";
    case HB_DOWN:
        return "HB_DOWN";
    case HB_REGION_DOWN:
        return "HB_REGION_DOWN";
    // Covers HB_UNKNOWN and any value outside the enumeration.
    default:
        return "HB_UNKNOWN";
    }
}

std::optional<string> QvAdapterHeartbeat::getSubnet(const QvAdapter::Interface& interface)
{
    // A colon occurs only in IPv6 text. The netmask is parsed as the same family, so a mixed pair,
    // an empty text or a prefix length such as 64 gives nothing.
    const int family = interface.address.contains(':') ? AF_INET6 : AF_INET;
    unsigned char address[sizeof(in6_addr)] = {};
    unsigned char netmask[sizeof(in6_addr)] = {};
    if (inet_pton(family, interface.address.c_str(), address) != 1 ||
        inet_pton(family, interface.netmask.c_str(), netmask) != 1)
        return std::nullopt;
    for (size_t index = 0; index < sizeof address; ++index)
        address[index] &= netmask[index];
    // Large enough for the text of either family.
    char text[INET6_ADDRSTRLEN];
    return string(inet_ntop(family, address, text, sizeof text));
}

void QvAdapterHeartbeat::dump(DebugFlags flags) const
{
    dprintfx(flags, "HB:dump: Heartbeat map: port %d, interval %d\n", port, interval);
    for (const auto& [sender, receiver] : pairs)
        dprintfx(flags, "HB:dump: \t%s -> %s\n", sender.c_str(), receiver.c_str());
}

datum encodeAdapterList(const QvMachine& machine)
{
    datum record;
    ReportStream(record, AdapterListFlag).sendRecord(machine);
    return record;
}

bool decodeAdapterList(QvMachine& machine, const datum& record)
{
    return ReportStream(record, AdapterListFlag).get(machine);
}

// A record left half written by a failure is discarded here, so the caller gets a whole report or
// none.
std::optional<datum> encodeHeartbeatStatus(const std::vector<QvMachine*>& machines, QV_RouteDaemon receiver)
{
    datum record;
    ReportStream stream(record, {QV_XactRegMgr, receiver, SendHeartbeatStatusCmd});
    return bufferMachines(stream, machines) ? std::optional(std::move(record)) : std::nullopt;
}
