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
};

const RoleTraits& traitsOf(ManagerRole role);
// In order of precedence; for the region manager, those of this machine's region.
Strings candidatesOf(ManagerRole role);

} // namespace master
