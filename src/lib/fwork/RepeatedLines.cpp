// Log lines that any caller can cause at will, held to one a second for each sender and request.
#include "fwork/RepeatedLines.h"

#include "thread/Timer.h"
#include "util/Debug.h"
#include "util/Text.h"

#include <algorithm>

namespace {

constexpr long LineInterval = Second;
// Addresses, and so senders, are many: past so many keys that are not due again, all the others share one.
constexpr size_t MostKeys = 4096;
const string SharedKey;

} // namespace

std::optional<int> RepeatedLines::due(const string& key)
{
    if (debugOn(Debug::Transactions))
        return 0;
    const long now = Dispatcher::now();
    const MutexLock hold(_lock);
    if (_lines.size() >= MostKeys && now - _pruned >= LineInterval) {
        _pruned = now;
        std::erase_if(_lines, [&](const auto& line) { return now - line.second.logged >= LineInterval; });
    }
    const auto found = _lines.find(key);
    Last& last = found != _lines.end()      ? found->second
                 : _lines.size() < MostKeys ? _lines[key] = {now - LineInterval, 0}
                                            : _lines.try_emplace(SharedKey, Last{now - LineInterval, 0}).first->second;
    if (now - last.logged < LineInterval) {
        ++last.held;
        return std::nullopt;
    }
    last.logged = now;
    return std::exchange(last.held, 0);
}

string RepeatedLines::heldBack(int count)
{
    return count > 0 ? formatted(" Held back since the last such line: %d.", count) : string();
}
