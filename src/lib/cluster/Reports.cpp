// Encoding and decoding machine reports.
#include "cluster/Reports.h"

namespace {

constexpr const char* EndOfGroups = "END";

// What the log calls the operation that writes a record of the sender's own machines.
const char* ownRecordWriter(RouteFlag flag)
{
    return flag.origin() == QV_XactRegMgr ? "virtual void ForwardStartdInfoOutboundTransaction::do_command()"
                                          : "virtual void SendStartdInfoOutboundTransaction::do_command()";
}

bool readMembers(QvStream& stream, bool groupIsKnown, const std::function<bool(QvMachine&, QvStream&)>& decodeMachine)
{
    for (string name; stream.route(name);) {
        if (name.empty())
            return true;
        if (!(groupIsKnown ? decodeMachine(*QvMachine::get(name), stream) : QvMachine().route(stream)))
            break;
    }
    return false;
}

} // namespace

datum encodeStartdUpdate(QvMachine& machine, QV_RouteDaemon receiver)
{
    // The receiver may have taken the startd for down meanwhile.
    machine.changes.setChangeBit(QV_VarStartdState);
    datum record;
    ReportStream(record, {QV_XactStartd, receiver, StartdInfoTransaction})
        .sendRecord(machine.hardware, machine.startd.swapSpace, machine);
    return record;
}

bool decodeStartdUpdate(QvMachine& machine, const datum& record)
{
    ReportStream stream(record, {QV_XactStartd, OutboundTransAction::transactionOrigin, StartdInfoTransaction});
    return receive_machine_group_instance(machine, stream) && receiveStartdAttributes(machine, stream);
}

bool receive_machine_group_instance(QvMachine& machine, QvStream& stream)
{
    MachineHardware hardware;
    long swapSpace = 0;
    if (!machine.group)
        return failure("Machine %s has a NULL machine group.\n", machine.name.c_str());
    if (!stream.get(hardware, swapSpace))
        return failure("Cannot receive QvMachineGroupInstance update info from startd at %s\n", machine.name.c_str());
    machine.set_hardware(hardware);
    if (swapSpace > 0)
        machine.set_swap_space(swapSpace);
    machine.group->attach_machine_group_instance(machine);
    return true;
}

bool receiveStartdAttributes(QvMachine& machine, QvStream& stream)
{
    // Every update counts as a change, or a healthy, idle machine would never be passed on.
    machine.changes.setChangeBit(QV_VarStartdMicroSecTime);
    return machine.route(stream) || failure("Cannot receive update info from startd at %s\n", machine.name.c_str());
}

bool ForwardedRecordWriter::addGroup(QvMachineGroup& group)
{
    if (_failed)
        return false;
    if ((_failed = !_stream.put(group.name)))
        return failure("FORWARD_STARTD_INFO: Failed to buffer machine group name.\n");
    const bool reencoding = _lines == GroupLines::Reencoding;
    if (reencoding) {
        dprintfx(Debug::Progress, "FORWARD_STARTD_INFO: Buffer machine group name %s successfully.\n",
                 group.name.c_str());
    } else {
        dprintfx(Debug::Progress, "FORWARD_STARTD_INFO: Buffer machine group name %s success.\n", group.name.c_str());
        dprintfx(Debug::Forwarding, "%s: Routing machine group %s into buffer.\n", ownRecordWriter(_stream.routeFlag()),
                 group.name.c_str());
    }
    group.takeChangedMembers([this](QvMachine& machine) {
        if (machine.changes.anyChanged() && machine.has(QvMachine::HeardFrom) && machine.has(QvMachine::StartdReported))
            _failed |= !_stream.put(machine.name, machine);
    });
    _failed |= !_stream.put("");
    if (_failed)
        return failure("FORWARD_STARTD_INFO: Failed to buffer QvMachineGroup.\n");
    if (reencoding)
        dprintfx(Debug::Progress, "FORWARD_STARTD_INFO: Buffer machine group successfully.\n");
    return true;
}

std::optional<datum> ForwardedRecordWriter::finish(const char* endFailure)
{
    if (_failed || !(_stream.sendRecord(EndOfGroups) || failure("%s", endFailure)))
        return std::nullopt;
    return std::move(_record);
}

bool readForwardedRecord(const datum& record, RouteFlag flag,
                         const std::function<bool(QvMachine&, QvStream&)>& decodeMachine,
                         const std::function<void(QvMachineGroup&)>& groupDone, GroupLines lines)
{
    ReportStream stream(record, flag);
    for (string name; stream.get(name);) {
        if (name == EndOfGroups)
            return true;
        if (lines == GroupLines::Reencoding)
            dprintfx(Debug::Machines, "Receiving machine group %s.\n", name.c_str());
        else
            dprintfx(Debug::Forwarding | Debug::Machines, "%s: Receiving machine group %s.\n",
                     "void forwardedstartdInfo(QvStream&)", name.c_str());
        QvMachineGroup* const group = QvMachineGroup::find_machine_group(name);
        if (!group)
            dprintfx(Debug::Always, "ForwardStartdInfo: machine group %s not found.\n", name.c_str());
        if (!readMembers(stream, group != nullptr, decodeMachine))
            return failure("Unable to decode machine group %s.\n", name.c_str());
        if (group)
            groupDone(*group);
    }
    return failure("Unable to decode machine group name.\n");
}
