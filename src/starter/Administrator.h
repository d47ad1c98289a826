// The administrator account, under which the starter rests and the administrator's prolog and epilog run.
#pragma once

#include "util/SharedFolder.h"

#include <sys/types.h>

namespace starter {

uid_t administratorUid();
gid_t administratorGid();

// Names in a folder that users share, claimed for the step's owner; the step's log lines name it.
Claimant claimantFor(uid_t owner, gid_t group);

// Makes it the effective user and group. A failure is only logged.
void restAsAdministrator();
// In a child: becomes the administrator for good.
bool setCorvalUid();
// Enters the account's home directory.
void setCorvalDir();

} // namespace starter
