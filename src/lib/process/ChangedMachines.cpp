// Building, sending and retrying the record of the changed machines.
#include "process/ChangedMachines.h"

#include "cluster/Reports.h"

namespace {

std::atomic<bool> oneIsWaiting = false;

} // namespace

void refreshStartdInfo()
{
    for (QvMachineGroup* const group : QvMachineGroup::all())
        group->setAllMachineChangeBits();
}

Ref<OutboundTransAction> SendStartdInfoOutboundTransaction::unlessWaiting()
{
    return oneIsWaiting.exchange(true) ? nullptr : new SendStartdInfoOutboundTransaction();
}

void SendStartdInfoOutboundTransaction::stopWaiting()
{
    if (std::exchange(_isTheWaitingOne, false))
        oneIsWaiting = false;
}

bool SendStartdInfoOutboundTransaction::do_command()
{
    stopWaiting();
    if (remoteVersion() < FirstVersion)
        return true;
    if (stream->receiver() == QV_XactCM)
        dprintfx(Debug::Always, "Forwarding startd info to CM\n");
    ForwardedRecordWriter writer(stream->routeFlag());
    for (QvMachineGroup* const group : QvMachineGroup::all())
        if (!writer.addGroup(*group))
            return false;
    const std::optional<datum> record = writer.finish();
    return record && sendForwardedRecord(*stream, *record);
}

OutboundTransAction::_reinit_rc SendStartdInfoOutboundTransaction::reInit()
{
    dprintfx(Debug::Transactions, "%s: Re-try transaction.\n", __PRETTY_FUNCTION__);
    refreshStartdInfo();
    if (!_isTheWaitingOne)
        _isTheWaitingOne = !oneIsWaiting.exchange(true);
    return _isTheWaitingOne ? RETRY : DEQUEUE;
}

bool sendForwardedRecord(QvStream& stream, const datum& record)
{
    if (!stream.put(record))
        return failure("FORWARD_STARTD_INFO: Failed to send datum.\n");
    return stream.endofrecord() || failure("FORWARD_STARTD_INFO: Failed to send endofrecord.\n");
}
