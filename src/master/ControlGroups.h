// The control groups that the master moves into when another user started it.
#pragma once

#include "util/String.h"

#include <optional>

namespace master {

// Moves the calling process into the groups of the machine's first process, in every hierarchy, and makes sure that
// only root may change those groups or any group above them: a user's own group would let her freeze, limit or end
// the master and everything it starts. Gives what could not be done, leaving errno, or nothing.
std::optional<string> enterFirstProcessGroups();

} // namespace master
