// What tells the three manager roles apart.
#pragma once

#include "fwork/AllCommands.h"
#include "master/DaemonProcess.h"
#include "process/ManagerRecord.h"

namespace master {

struct RoleTraits {
    ManagerRole role;
    daemon_index slot;
    AllCommands heartbeat, request, notify, retiring, timeout;

    // Its names in messages.
    const char* words;
    const char* title;
    const char* tag;
    const char* capitalTag;
    const char* noticeTag;
    const char* listName;
    const char* intervalKeyword;
    const char* retriesKeyword;
    const char* recoveryText;
    const char* rasEvent;
    const char* rasName;
    // What this machine is in the list of candidates.
    const char* primaryMachine;
    const char* alternateMachine;
    // Who tells of a notice from the manager daemon of this machine, and of one naming a manager.
    const char* announcer;
    const char* noticeHeard;
    // The lines of a notice to a candidate below this machine.
    const char* belowLead;
    const char* belowWords;
    const char* retiringTag;
    uint32_t errorLogTopic;
};

const RoleTraits& traitsOf(ManagerRole role);
// In order of precedence; for the region manager, those of this machine's region.
Strings candidatesOf(ManagerRole role);

} // namespace master
