// The log lines around one of the master's larger steps.
#pragma once

#include "util/Debug.h"

namespace master {

class Traced {
public:
    explicit Traced(const char* step) : _step(step) { dprintfx(Debug::Progress, "Entering %s\n", _step); }
    Traced(const Traced&) = delete;
    ~Traced() { dprintfx(Debug::Progress, "Leaving %s\n", _step); }

private:
    const char* const _step;
};

} // namespace master
