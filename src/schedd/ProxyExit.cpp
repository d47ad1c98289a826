// Exit processing. It makes system calls only, so the signal handler can do it at any moment.
#include "schedd/ProxyExit.h"

#include "util/Printer.h"
#include "util/Text.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace schedd {

namespace {

// Borrowed from the live TemporaryFile's _name, and null when there is nothing to remove. The
// destructor clears it before the string goes.
std::atomic<const char*> tmp_name;
std::atomic<int> users_log = -1;
std::atomic<int> saved_stderr_pipe = -1;
// Just the pointer is kept, so the caller's text must last as long as the process.
std::atomic<const char*> logPrefix = "";

class PrefixedStderr : public PrinterToStderr {
    int(dprintfx)(const string& text) override { return (PrinterToStderr::dprintfx)(logPrefix.load() + text); }
};

// Holds SIGTERM back while a file exists that the handler does not know of.
class TermBlocked {
public:
    TermBlocked() { change(SIG_BLOCK); }
    // Unblocks outright instead of restoring the earlier mask, so these objects must not be
    // nested: the end of the inner one would let SIGTERM in. A signal held back meanwhile is
    // delivered here.
    ~TermBlocked() { change(SIG_UNBLOCK); }

private:
    static void change(int how)
    {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(how, &term, nullptr);
    }
};

void writeText(int fd, std::string_view text)
{
    [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
}

void removeTmpFile()
{
    // Taking the name and clearing it is one step, so a signal in between cannot make the handler
    // unlink it as well.
    if (const char* const name = tmp_name.exchange(nullptr))
        unlink(name);
}

void transferLogMsgs()
{
    char block[8192];
    ssize_t count = 0;
    // pread leaves the file offset alone, which users_log shares with the diverted standard error.
    // A log of 20000 bytes goes in pieces of 8192, 8192 and 3616. Without a diversion the
    // descriptor is -1, pread fails and nothing is copied.
    for (off_t offset = 0; (count = pread(users_log, block, sizeof block, offset)) > 0; offset += count)
        writeText(saved_stderr_pipe, {block, static_cast<size_t>(count)});
}

[[noreturn]] void finish(int status)
{
    // _exit runs no destructors, so the temporary file must be removed by hand.
    removeTmpFile();
    transferLogMsgs();
    _exit(status);
}

void sigtermSignalHandler(int)
{
    writeText(STDERR_FILENO, logPrefix.load());
    // After divertLog this line lands in the log file, so it must be written before finish copies
    // that file to the pipe.
    writeText(STDERR_FILENO, "Received SIGTERM ...\n");
    finish(SIGTERM);
}

} // namespace

void beginLog(const char* prefix, const string& debugFlags)
{
    logPrefix = prefix;
    Printer::setDefPrinter(makeRef<Printer>(makeRef<PrefixedStderr>(), PrintFlags::parse(debugFlags)));
    signal(SIGTERM, sigtermSignalHandler);
}

void divertLog()
{
    // Its name is gone again at the end of this function; the descriptors keep the file.
    const TemporaryFile log("/tmp/qv_proxy_log.", 0600);
    if (!log)
        dprintfx(Debug::Always, "%s: Unable to open log file \" %s \" to re-direct stderr. errno=%d [%s]\n",
                 dprintf_command(), log.name(), errno, errorText(errno));
    const FileDesc null = FileDesc::open("/dev/null", O_WRONLY);
    if (!log && !null) {
        dprintfx(Debug::Always, "%s: Unable to open \" %s \" to re-direct stderr. errno=%d [%s]\n", dprintf_command(),
                 "/dev/null", errno, errorText(errno));
        return;
    }
    // The order matters: the pipe is saved before dup2 replaces it, and the log is duplicated
    // before its own descriptor closes at the end.
    saved_stderr_pipe = dup(STDERR_FILENO);
    users_log = dup(log.fd());
    dup2(log ? log.fd() : null.fd(), STDERR_FILENO);
}

void exitProxy(int status)
{
    // Keeps the handler from starting a second finish and sending the log twice. It stays in
    // force, since finish does not return.
    const TermBlocked once;
    dprintfx(Debug::Progress, "%s: Proceeding with exit processing.\n", dprintf_command());
    dprintfx(Debug::Progress, "%s: Transferring messages from temporary file to stderr pipe.\n", dprintf_command());
    finish(status);
}

TemporaryFile::TemporaryFile(const string& prefix, mode_t mode) : _name(prefix + getpid() + ".XXXXXX")
{
    const TermBlocked blocked;
    FileDesc::operator=(FileDesc(mkostemp(_name.data(), O_CLOEXEC)));
    if (!isOpen())
        return;
    // SIGTERM is blocked from creation up to here, so the handler cannot miss the file. If fchmod
    // then fails, the name stays registered and the destructor removes the file.
    tmp_name = name();
    if (fchmod(fd(), mode) != 0)
        FileDesc::close();
}

TemporaryFile::~TemporaryFile()
{
    const TermBlocked blocked;
    removeTmpFile();
}

bool TemporaryFile::renameTo(const string& destination)
{
    const TermBlocked blocked;
    if (rename(name(), destination.c_str()) != 0)
        return false;
    // After this the destructor finds nothing to remove. A failed rename leaves the name set, so
    // the temporary file still goes.
    tmp_name = nullptr;
    return true;
}

} // namespace schedd
