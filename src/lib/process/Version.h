// The version of this build.
#pragma once

#include "util/String.h"

inline constexpr const char* ProductVersion = "1.0.0.0";

// What every program prints for -v.
string versionLine(const char* program);
