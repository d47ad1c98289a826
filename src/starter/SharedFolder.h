// Entries that the starter makes under a step's names in a folder where every user may create entries, as the
// execute directory is. Anybody can foretell those names and take one before the step comes; whatever another user
// left there is never opened, followed or reused, but moved aside to a name that nobody can foretell.
#pragma once

#include "util/String.h"

#include <functional>
#include <sys/stat.h>

namespace starter {

enum class Claim { Made, Kept, Failed };

// What to do with an entry that holds the name already, as lstat sees it. Remove suits only what no other user can
// replace meanwhile: an entry that root made, in a folder with the sticky bit.
enum class Holder { Keep, Remove, MoveAside };

// `make` creates a new entry under the name it is given, and fails with EEXIST when the name is taken, without
// following a link (as mkdir and O_CREAT | O_EXCL do). Kept means that `judge` chose to keep what was there. Failed
// leaves errno; EEXIST when the name could not be won. `what` names the entry in the log.
Claim claimName(const string& path, const char* what, const std::function<bool(const string&)>& make,
                const std::function<Holder(const struct stat&)>& judge);

} // namespace starter
