// The region manager's record of a machine.
#pragma once

#include "cluster/QvMachine.h"

namespace regmgr {

// The caller of each operation holds the machine's lock for writing.
class RegMgrMachine final : public QvMachine {
public:
    enum class Update { Unreadable, PartlyRead, Applied, AppliedWithAdapterList };

    static Machine* allocRegMgrMachine() { return new RegMgrMachine(); }
    static RegMgrMachine& of(Machine& machine) { return static_cast<RegMgrMachine&>(machine); }

    Update startdInfo(const datum& record);
    // The startd has fallen silent. That is worth a RAS record, even when it was down already.
    void startd_down();
    // The startd has said that it ends.
    void startdShutdown();
    // Of every adapter, or member of an aggregate, with that address.
    void setAdapterHeartbeatStatus(const string& address, HeartbeatStatus_t status);
};

} // namespace regmgr
