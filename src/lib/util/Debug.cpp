// The way from dprintfx to the default printer.
#include "util/Debug.h"

#include <cerrno>
#include <utility>

namespace {

// Takes a line from dprintfx to the receiver: vdprintfx tests the flags, formats the text and lets
// the thread's hold replace or drop it before delivery. Receiver and flags are shared by all
// threads, while each thread has its own hold.
std::atomic<Debug::Receiver> currentReceiver;
thread_local Debug::Hold* currentHold = nullptr;

// Leaves errno alone.
void deliver(DebugFlags flags, const string& text)
{
    const int savedErrno = errno;
    // Read once, so that a receiver removed meanwhile cannot turn null between test and call.
    if (const Debug::Receiver receiver = currentReceiver)
        receiver(flags, text);
    errno = savedErrno;
}

// What the hold of this thread lets through, or all of it.
std::optional<string> unheld(DebugFlags flags, const char* format, string text)
{
    Debug::Hold* const hold = currentHold;
    if (!hold)
        return text;
    // What the hold logs itself is not held again.
    const Debug::Holding none(nullptr);
    return hold->pass(flags, format, std::move(text));
}

} // namespace

std::atomic<DebugFlags> Debug::active;

void Debug::setReceiver(Receiver receiver, DebugFlags flags)
{
    currentReceiver = receiver;
    // Without a receiver all flags go off, so the macro skips even the arguments.
    active = receiver ? flags : 0;
}

Debug::Holding::Holding(Hold* hold) : _outer(std::exchange(currentHold, hold)) {}

Debug::Holding::~Holding()
{
    // Scopes must end in reverse order, each putting back the hold it found.
    currentHold = _outer;
}

Debug::Hold* Debug::activeHold()
{
    return currentHold;
}

void Debug::passed(DebugFlags flags, const string& text)
{
    if (debugOn(flags))
        deliver(flags, text);
}

// The parentheses keep the macro of the same name from expanding here.
void(dprintfx)(DebugFlags flags, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vdprintfx(flags, format, arguments);
    va_end(arguments);
}

void vdprintfx(DebugFlags flags, const char* format, va_list arguments)
{
    if (!currentReceiver || !debugOn(flags))
        return;
    const int savedErrno = errno;
    const std::optional<string> line = unheld(flags, format, vformatted(format, arguments));
    errno = savedErrno;
    if (line)
        deliver(flags, *line);
}

const char* dprintf_command()
{
    return program_invocation_short_name;
}
