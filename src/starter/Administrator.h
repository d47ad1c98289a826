// The administrator account, under which the starter rests and the administrator's prolog and epilog run.
#pragma once

#include <sys/types.h>

namespace starter {

uid_t administratorUid();
gid_t administratorGid();

// Makes it the effective user and group. A failure is only logged.
void restAsAdministrator();
// In a child: becomes the administrator for good.
bool setCorvalUid();
// Enters the account's home directory.
void setCorvalDir();

} // namespace starter
