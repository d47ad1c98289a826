// The log flags of the heartbeat side.
#pragma once

#include "util/Debug.h"

namespace regmgr {

inline constexpr DebugFlags HeartbeatLines = Debug::Daemon;

// The flags of a line about one interface or one heartbeat: it needs the progress flag as well.
inline DebugFlags heartbeatDetail()
{
    return debugOn(Debug::Progress) ? HeartbeatLines : 0;
}

} // namespace regmgr
