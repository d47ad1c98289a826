// Debug flags, and dprintfx, through which all messages and log lines go.
#pragma once

#include "util/String.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <optional>

using DebugFlags = std::uint64_t;

namespace Debug {

inline constexpr DebugFlags Always = 0x1;
inline constexpr DebugFlags Output = 0x2; // what a command prints
inline constexpr DebugFlags Error = Always | Output;
inline constexpr DebugFlags Transactions = 0x8;
inline constexpr DebugFlags Threads = 0x10;
inline constexpr DebugFlags Locks = 0x20;
inline constexpr DebugFlags Streams = 0x40;
inline constexpr DebugFlags Checkpoint = 0x200;
inline constexpr DebugFlags Routing = 0x400;
inline constexpr DebugFlags Steps = 0x8000;
inline constexpr DebugFlags Machines = 0x10000;
inline constexpr DebugFlags Progress = 0x20000;
inline constexpr DebugFlags Forwarding = 0x80000;
inline constexpr DebugFlags Daemon = 0x100000; // a daemon's own detail
inline constexpr DebugFlags Database = 0x1000000;
inline constexpr DebugFlags Heartbeat = 0x2000000;
inline constexpr DebugFlags Topology = 0x4000000;
inline constexpr DebugFlags Afs = 0x10000000;
inline constexpr DebugFlags Severe = 0x80000000;
inline constexpr DebugFlags References = 0x200000000;
inline constexpr DebugFlags Trace = 0x20000000000; // the "@@@" lines
inline constexpr DebugFlags LockRecords = 0x100000000000;

// The flags that the default printer takes; none without one.
extern std::atomic<DebugFlags> active;

// Where dprintfx delivers its texts. The default printer sets it, together with the flags that it takes.
using Receiver = void (*)(DebugFlags flags, const string& text);
void setReceiver(Receiver receiver, DebugFlags flags);

// What a thread that serves a caller who can repeat its requests at will writes is held: every line that it writes
// goes through its hold first, whichever function writes it.
class Hold {
public:
    // The line to write in place of `text`, or nothing when it is held back. The format names the line's kind.
    virtual std::optional<string> pass(DebugFlags flags, const char* format, string text) = 0;

protected:
    ~Hold() = default;
};

// For as long as it lasts, this thread's lines go through the hold. It nests; null holds nothing.
class Holding {
public:
    explicit Holding(Hold* hold);
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;
    ~Holding();

private:
    Hold* const _outer;
};

// The hold that this thread's lines go through now, or null.
Hold* activeHold();

// Writes a line that its own holder let through, and counted, past this thread's hold.
void passed(DebugFlags flags, const string& text);

} // namespace Debug

// Whether any of the flags is on.
inline bool debugOn(DebugFlags flags)
{
    return (Debug::active.load(std::memory_order_relaxed) & flags) != 0;
}

// Prints through the default printer when any of the flags is on. Leaves errno alone.
void dprintfx(DebugFlags flags, const char* format, ...) __attribute__((format(printf, 2, 3)));
// With its flags off, a line costs one test: not even its arguments are evaluated.
#define dprintfx(flags, ...) (debugOn(flags) ? (::dprintfx)(flags, __VA_ARGS__) : void())
void vdprintfx(DebugFlags flags, const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));

// The name of the running program, for messages.
const char* dprintf_command();
