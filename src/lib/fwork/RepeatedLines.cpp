// Log lines that any caller can cause at will, held to one an interval for each key, and to a few for each kind.
#include "fwork/RepeatedLines.h"

#include "fwork/TransAction.h"

#include "thread/Timer.h"
#include "util/Text.h"

#include <algorithm>
#include <utility>

bool RepeatedLines::allDue() const
{
    return _traced == Traced::AllDue && debugOn(Debug::Transactions);
}

std::optional<int> RepeatedLines::due(const string& key)
{
    // This return comes before any counting: such a line uses up nothing of the kind's total and
    // reports no held lines.
    if (key.empty() || allDue())
        return 0;
    const long now = Dispatcher::now();
    const MutexLock hold(_lock);
    // An interval begins with the first call after the last one ran out, not at fixed times.
    if (now - _began >= _interval) {
        _began = now;
        _logged = 0;
        // Only the keys of the last interval's lines are remembered, so that countless keys cost nothing.
        std::erase_if(_lines, [&](const auto& line) {
            // With an interval of 1000, a key logged at 100 is kept by a sweep at 1050 and
            // forgotten by one at 2100. Its held lines then move to the kind's own count, so they
            // are still reported.
            const bool forgotten = now - line.second.logged >= _interval;
            if (forgotten)
                _unclaimed += line.second.held;
            return forgotten;
        });
    }
    const auto found = _lines.find(key);
    // A key's interval runs from its own last line. A key logged at 900 is still held at 1050,
    // even if the kind's interval has just begun anew.
    if (found != _lines.end() && now - found->second.logged < _interval) {
        ++found->second.held;
        return std::nullopt;
    }
    // A new key that comes after the fifth line gets no entry, so the map gains at most five keys
    // an interval.
    if (_logged == MostLinesAnInterval) {
        ++_unclaimed;
        return std::nullopt;
    }
    ++_logged;
    Last& last = found != _lines.end() ? found->second : _lines[key];
    last.logged = now;
    // With 3 lines held for the key and 2 unclaimed, the result is 5. Both counts go back to 0, so
    // no later line reports them again.
    return std::exchange(last.held, 0) + std::exchange(_unclaimed, 0);
}

std::optional<int> RepeatedLines::due(const string& key, Share& share)
{
    // Only the request's first line of the kind is put to the kind's limits. The later ones follow
    // its answer, so all of them together take one of the five places.
    if (!std::exchange(share.asked, true)) {
        const std::optional<int> held = due(key);
        share.due = held.has_value();
        share.written = share.due;
        return held;
    }
    // The first line has already set the count to 1, so the sixteenth still passes and the
    // seventeenth is held.
    if (share.due && (share.written < MostLinesOfARequest || allDue())) {
        ++share.written;
        return 0;
    }
    holdBack(key);
    return std::nullopt;
}

void RepeatedLines::holdBack(const string& key)
{
    const MutexLock hold(_lock);
    const auto found = _lines.find(key);
    // A key has no entry when the total refused its first line; the kind then counts for it.
    ++(found != _lines.end() ? found->second.held : _unclaimed);
}

void RepeatedLines::log(DebugFlags flags, const string& key, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vlog(flags, key, format, arguments);
    va_end(arguments);
}

void RepeatedLines::vlog(DebugFlags flags, const string& key, const char* format, va_list arguments)
{
    if (!debugOn(flags))
        return;
    // The test is whether there is a number at all: a line that is due with 0 held back is logged
    // too.
    if (const std::optional<int> held = due(key))
        Debug::passed(flags, counted(vformatted(format, arguments), *held));
}

void RepeatedLines::setInterval(long milliseconds)
{
    const MutexLock hold(_lock);
    _interval = milliseconds;
}

string RepeatedLines::heldBack(int count)
{
    return count > 0 ? formatted(" Held back since the last such line: %d.", count) : string();
}

string RepeatedLines::counted(string line, int held)
{
    const bool ended = line.ends_with("\n");
    if (ended)
        line.resize(line.length() - 1);
    line += heldBack(held);
    if (ended)
        line += "\n";
    return line;
}

RepeatedLines& RepeatedLines::ofKind(const char* text)
{
    // The program's own texts, and those of its libraries, are few and live as long as it does.
    static Mutex lock;
    // The key is the pointer, not the characters, so equal texts at two addresses are two kinds. A
    // map's elements stay in place when others are added, which keeps the returned reference good
    // after the lock is released.
    static std::map<const char*, RepeatedLines> kinds;
    const MutexLock hold(lock);
    return kinds.try_emplace(text).first->second;
}

CallerLines::CallerLines(string key) : _key(std::move(key)), _holding(_key->empty() ? nullptr : this) {}

CallerLines::CallerLines(const Caller& caller, const Machine& machine)
    : _caller(&caller),
      _machine(caller.isDaemon() || caller.datagram ? string() : machine.name),
      _holding(holdOf(caller))
{}

// Callers are compared by address: another Caller object with the same user gets a hold of its
// own.
Debug::Hold* CallerLines::holdOf(const Caller& caller)
{
    Debug::Hold* const active = Debug::activeHold();
    if (const auto* const lines = dynamic_cast<const CallerLines*>(active); lines && lines->_caller == &caller)
        return active;
    return caller.isDaemon() || caller.datagram ? nullptr : this;
}

std::optional<string> CallerLines::pass(DebugFlags, const char* format, string text)
{
    if (!_key)
        _key = _caller->linesKey(_machine);
    if (_key->empty())
        return text;
    // The format's address identifies the kind here as it does in ofKind, and the share kept
    // beside it lasts as long as this hold.
    auto kind = std::ranges::find(_kinds, format, &Kind::format);
    if (kind == _kinds.end())
        kind = _kinds.insert(kind, {format, &RepeatedLines::ofKind(format), {}});
    const std::optional<int> held = kind->lines->due(*_key, kind->share);
    return held ? std::optional(RepeatedLines::counted(std::move(text), *held)) : std::nullopt;
}
