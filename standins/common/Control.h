// How the control command talks to a stand-in.
#pragma once

#include "util/String.h"

namespace standin {

// A code that the system does not use. The body is the order's words; the reply, whether it succeeded and a text.
inline constexpr int OrderCmd = 1;

inline string controlSocket(const string& daemon)
{
    return "/tmp/.standin." + daemon;
}

} // namespace standin
