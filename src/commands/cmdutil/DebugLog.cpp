// Opening a debug log whose name anybody can foresee.
#include "commands/cmdutil/DebugLog.h"

#include "util/Files.h"
#include "util/Printer.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Decides where a program's messages go: to standard error, or to a log of its own when the
// environment asks for one. A log that cannot be opened as the caller's own file leads back to
// standard error, with the requested flags kept.
constexpr mode_t OwnerOnly = 0600;

// Null unless it is the caller's own file.
FILE* openPrivately(const string& path)
{
    FileDesc file = openPlainFile(path, O_WRONLY | O_APPEND | O_CREAT, OwnerOnly);
    struct stat status {};
    // The mode given at opening applies only to a file made by it, so fchmod narrows one that
    // existed already.
    const bool own = fstat(file.fd(), &status) == 0 && status.st_uid == geteuid() && fchmod(file.fd(), OwnerOnly) == 0;
    return own ? fdopen(file.detach(), "a") : nullptr;
}

} // namespace

void printToStderrOrDebugLog()
{
    const char* const wanted = getenv("QV_COMMAND_DEBUG");
    if (!wanted)
        return Printer::printToStderr();
    // Errors and progress are included whatever the variable says; its words can only add to them.
    const DebugFlags flags = Debug::Error | Debug::Progress | PrintFlags::parse(wanted).file;
    const string path = formatted("/tmp/%s.%d", dprintf_command(), getpid());
    if (FILE* const log = openPrivately(path))
        Printer::setDefPrinter(makeRef<Printer>(makeRef<PrinterToFile>(log, path), PrintFlags{flags}));
    else
        Printer::printToStderr(flags);
}
