// The two flags that pace the forwarding.
#include "process/ForwardingPace.h"

#include "thread/Dispatcher.h"
#include "util/Debug.h"

// Keeps the time of the first waiting change and two flags, which tick takes by exchange, so one
// wait is forwarded once.
void ForwardingPace::noteChange()
{
    // Later changes leave the time alone, so a steady stream cannot postpone the limit.
    if (!_need_update)
        _neededSince = Dispatcher::now();
    _need_update = true;
    dprintfx(Debug::Progress, "need_update flag is set to %d.\n", 1);
}

void ForwardingPace::noteUpdate()
{
    noteChange();
    if (_can_update.exchange(false))
        dprintfx(Debug::Progress, "can_update flag is set to %d.\n", 0);
}

bool ForwardingPace::tick()
{
    if (!_can_update.exchange(true)) {
        dprintfx(Debug::Progress, "can_update flag is set to %d.\n", 1);
        // An update came since the last tick: wait for a quiet one, unless the limit is reached.
        if (Dispatcher::now() - _neededSince < _longestWait)
            return false;
    }
    if (!_need_update.exchange(false))
        return false;
    dprintfx(Debug::Progress, "need_update flag is set to %d.\n", 0);
    return true;
}
