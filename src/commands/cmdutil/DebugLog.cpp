// Opening a debug log whose name anybody can foresee.
#include "commands/cmdutil/DebugLog.h"

#include "util/FileDesc.h"
#include "util/Printer.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t OwnerOnly = 0600;

// Null unless it is the caller's own file.
FILE* openPrivately(const string& path)
{
    FileDesc file = FileDesc::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK, OwnerOnly);
    struct stat status {};
    const bool own = fstat(file.fd(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
                     status.st_nlink == 1 && fchmod(file.fd(), OwnerOnly) == 0;
    return own ? fdopen(file.detach(), "a") : nullptr;
}

} // namespace

void printToStderrOrDebugLog()
{
    const char* const wanted = getenv("QV_COMMAND_DEBUG");
    if (!wanted)
        return Printer::printToStderr();
    const DebugFlags flags = Debug::Error | Debug::Progress | PrintFlags::parse(wanted).file;
    const string path = formatted("/tmp/%s.%d", dprintf_command(), getpid());
    if (FILE* const log = openPrivately(path))
        Printer::setDefPrinter(makeRef<Printer>(makeRef<PrinterToFile>(log, path), PrintFlags{flags}));
    else
        Printer::printToStderr(flags);
}
