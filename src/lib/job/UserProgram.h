// Replacing the calling process with a program that runs as a user.
#pragma once

#include "util/UserId.h"

// May stand in an environment for qvsetpenv, which leaves it out.
inline constexpr const char* UserEnvironmentMarker = "USRENVIRON:";

// Becomes the user, unless the process is that user already; gives USER, HOME and SHELL the user's values where they
// are empty or missing; enters the directory of the last PWD; and executes arguments[0]. `entry` may be null.
// Returns only after a failure, with errno.
void qvsetpenv(const string& user, const Account* entry, Strings environment, const Strings& arguments);

// The value of the last PWD of an environment.
std::optional<string> workingDirectoryOf(const Strings& environment);
