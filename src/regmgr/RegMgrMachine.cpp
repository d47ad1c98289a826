// A startd's updates, and its two ways of going down.
#include "regmgr/RegMgrMachine.h"

#include "cluster/Reports.h"
#include "fwork/RASModule.h"

namespace regmgr {

// Applies startd updates to the machine's record and lowers the startd when it falls silent or
// shuts down. An update is decoded in two parts, group instance and then attributes, and only when
// both succeed is the time stamped and the startd marked up; the returned Update tells how far it
// got and whether an adapter list came along.
RegMgrMachine::Update RegMgrMachine::startdInfo(const datum& record)
{
    dprintfx(Debug::Forwarding | Debug::Progress, "STARTD update for \"%s\"\n", name.c_str());
    ReportStream stream(record, {QV_XactStartd, QV_XactRegMgr, StartdInfoTransaction});
    if (!receive_machine_group_instance(*this, stream)) {
        if (group && groupInstance.empty())
            dprintfx(Debug::Always, "QvMachineGroupInstance for %s is NULL.\n", name.c_str());
        return Update::Unreadable;
    }

    // The mark stays until it is forwarded, so an earlier one must not pass for this update's.
    const bool markedEarlier = std::exchange(refreshAdapterList, false);
    const bool decoded = receiveStartdAttributes(*this, stream);
    const bool withAdapterList = refreshAdapterList;
    // Restored before the check for failure, so a partly read update does not lose the earlier
    // mark. With a mark from before and an update without a list, withAdapterList is false, the
    // mark is true again and the result is Applied.
    refreshAdapterList |= markedEarlier;
    if (!decoded)
        return Update::PartlyRead;

    timeStamp = time(nullptr);
    if (!has(StartdUp))
        dprintfx(Debug::Always, "Marking startd available in machine object for %s\n", name.c_str());
    flags |= StartdUp | HeardFrom | StartdReported;
    if (!withAdapterList)
        return Update::Applied;
    changes.setChangeBit(QV_VarAdapterList);
    return Update::AppliedWithAdapterList;
}

void RegMgrMachine::startd_down()
{
    timeStamp = time(nullptr);
    // State and log change only on the step from up to down, whereas the RAS event below is sent
    // on each call.
    if (has(StartdUp)) {
        set(StartdUp, false);
        set_startd_state(Down);
        dprintfx(Debug::Always, "Startd on machine %s is down\n", name.c_str());
    }
    RASModule::getDefRASModule().printMURVMsg({RasEvent::StartdDown, "Corval_startd", name,
                                               formatted("Corval_startd on machine %s is down.\n", name.c_str())});
}

// Unlike startd_down, this also sets the running count to 0, lowers the state unconditionally and
// raises no RAS event.
void RegMgrMachine::startdShutdown()
{
    timeStamp = time(nullptr);
    set_startd_running(0);
    set(StartdUp, false);
    set_startd_state(Down);
}

void RegMgrMachine::setAdapterHeartbeatStatus(const string& address, HeartbeatStatus_t status)
{
    // Visits every adapter without stopping at a match, so several with the same address all get
    // the status; an unknown address changes nothing.
    forEachInterface(adapters, [&](QvAdapter& adapter) {
        if (adapter.interface().address == address)
            adapter.setAdapterHeartbeatStatusValue(status);
    });
}

} // namespace regmgr
