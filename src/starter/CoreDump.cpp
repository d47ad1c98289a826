// The handler of fatal signals. It may only make system calls, so all that it needs is worked out beforehand.
#include "starter/CoreDump.h"

#include "starter/Administrator.h"
#include "util/Printer.h"

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace starter {

namespace {

constexpr int core_signals[] = {SIGSEGV, SIGABRT, SIGILL};
constexpr uid_t Unchanged = -1;

struct {
    string directory;
    int log = -1;
    uid_t uid = 0;
    gid_t gid = 0;
} prepared;

void say(std::string_view text)
{
    [[maybe_unused]] const ssize_t written = write(prepared.log, text.data(), text.size());
}

void coredump_handler(int signal)
{
    const char digits[] = {static_cast<char>('0' + signal / 10), static_cast<char>('0' + signal % 10)};
    say("SIGNAL ");
    say(std::string_view(digits, sizeof digits).substr(signal < 10));
    say(" .. performing coredump to /tmp.\n");

    syscall(SYS_setresuid, 0, 0, 0);
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &unlimited);
    syscall(SYS_setresgid, Unchanged, prepared.gid, Unchanged);
    syscall(SYS_setresuid, Unchanged, prepared.uid, Unchanged);
    prctl(PR_SET_DUMPABLE, 1); // every change of user turns it off
    umask(077);

    if (chdir("/tmp") != 0)
        say("Unable to chdir to /tmp.\n");
    ::signal(signal, SIG_DFL);
    if (chdir(prepared.directory.c_str()) != 0)
        say("Unable to chdir to coredir, defaulting to /tmp.\n");
    kill(getpid(), signal);
}

} // namespace

void setCoreDumpHandlers(const string& directory)
{
    const Ref<Printer> printer = Printer::defPrinter();
    prepared = {directory, printer ? printer->sink().descriptor() : -1, administratorUid(), administratorGid()};
    for (const int signal : core_signals)
        ::signal(signal, coredump_handler);
}

} // namespace starter
