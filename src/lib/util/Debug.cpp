// The way from dprintfx to the default printer.
#include "util/Debug.h"

#include <cerrno>

namespace {

std::atomic<Debug::Receiver> currentReceiver;

} // namespace

std::atomic<DebugFlags> Debug::active;

void Debug::setReceiver(Receiver receiver, DebugFlags flags)
{
    currentReceiver = receiver;
    active = receiver ? flags : 0;
}

void(dprintfx)(DebugFlags flags, const char* format, ...)
{
    const Debug::Receiver receiver = currentReceiver;
    if (!receiver || !debugOn(flags))
        return;
    const int savedErrno = errno;
    va_list arguments;
    va_start(arguments, format);
    const string text = vformatted(format, arguments);
    va_end(arguments);
    receiver(flags, text);
    errno = savedErrno;
}

const char* dprintf_command()
{
    return program_invocation_short_name;
}
