// What the set-user-id master keeps of the process that started it.
#pragma once

#include <sys/types.h>

namespace master {

// Becomes root in every respect, works in the root folder with a clean slate of signals, timers and descriptors, and
// keeps the environment, limits and scheduling only of a caller who is root: any other caller leaves the master a
// fixed environment and, of all else that a process inherits and the kernel shows, what the machine's first process
// has. Ends the process when it was not given root's rights, or cannot be given back what the machine gives. Call it
// before there is a second thread.
// Answers whether the caller was root or an administrator.
bool takeOverFromCaller(const char* program);

} // namespace master
