// What to make of the power state that a machine has after a startd update.
#pragma once

#include "cluster/QvMachine.h"

namespace resmgr {

struct PowerCircumstances {
    bool canSuspend = false;
    bool isFirstUpdate = false;
    bool startdRestarted = false;
};

struct PowerVerdict {
    bool tellCentralManager = false; // of the machine's new power state
    bool needsPolicyCheck = false;
};

// Corrects the machine's power state or its startd state. The caller holds the machine's lock for writing.
PowerVerdict judgeReportedPower(QvMachine& machine, PowerCircumstances circumstances);

} // namespace resmgr
