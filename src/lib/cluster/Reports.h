// The records in which machines are reported and passed on. Each travels as one datum.
#pragma once

#include "cluster/QvMachineGroup.h"

// A stream over such a record, with the route flag that decides what it carries.
struct ReportStream : QvStream {
    template <class Buffer>
    ReportStream(Buffer& record, RouteFlag flag) : QvStream(record)
    {
        setRouteFlag(flag);
    }
};

// A startd's update: the hardware and swap space of its group instance, then the machine's changed attributes.
datum encodeStartdUpdate(QvMachine& machine, QV_RouteDaemon receiver);
// Logs what fails, and leaves in the machine what was decoded. The caller holds the machine's lock for writing.
bool decodeStartdUpdate(QvMachine& machine, const datum& record);
// Its two halves.
bool receive_machine_group_instance(QvMachine& machine, QvStream& stream);
bool receiveStartdAttributes(QvMachine& machine, QvStream& stream);

// How the groups of a forwarded startd record are logged: as a process forwards its own machines or applies a received
// record, or as it re-encodes a received one for the central manager.
enum class GroupLines { Forwarding, Reencoding };

// A forwarded startd record: for each group its name, pairs of a machine's name and its update, and an empty name;
// then "END".
class ForwardedRecordWriter {
public:
    explicit ForwardedRecordWriter(RouteFlag flag, GroupLines lines = GroupLines::Forwarding)
        : _stream(_record, flag), _lines(lines)
    {}

    // Adds the members that have changed and whose startd has reported, and clears their change bits. It visits only
    // the members that changed since the group was last added. Once one has failed, the rest are left out unlogged.
    bool addGroup(QvMachineGroup& group);
    // Nothing after a failure. The text is logged when the end cannot be written.
    std::optional<datum> finish(const char* endFailure = "FORWARD_STARTD_INFO: Failed to buffer END.\n");

private:
    datum _record;
    ReportStream _stream;
    const GroupLines _lines;
    bool _failed = false;
};

// Reads a forwarded record. `decodeMachine` reads one machine, and `groupDone` hears of each known group.
// Machines and groups that this process does not know are passed over. Logs what fails.
bool readForwardedRecord(const datum& record, RouteFlag flag,
                         const std::function<bool(QvMachine&, QvStream&)>& decodeMachine,
                         const std::function<void(QvMachineGroup&)>& groupDone,
                         GroupLines lines = GroupLines::Forwarding);
