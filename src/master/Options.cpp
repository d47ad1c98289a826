// The master's command line and environment.
#include "master/Options.h"

#include "fwork/Mailer.h"
#include "master/AdminMail.h"
#include "master/Master.h"
#include "master/Traced.h"
#include "process/Version.h"
#include "thread/Signals.h"
#include "util/QvError.h"
#include "util/UserId.h"

#include <algorithm>
#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace master {

namespace {

constexpr const char* DefaultPath = "PATH=/bin:/usr/bin:/usr/ucb:/etc:/usr/etc";
constexpr int MostArguments = 6;

[[noreturn]] void usage()
{
    dprintfx(Debug::Error, "Usage: %s [-f] [-n] [-t] [-d] [-q] [-v] [-V]\n", MasterName);
    NetProcess::exitNow(1);
}

[[noreturn]] void checkConfig()
{
    try {
        QvConfig::readAdministration(QvConfig::readSettings());
    } catch (const QvError& error) {
        dprintfx(Debug::Error, "%s", error.explain().c_str());
        NetProcess::exitNow(1);
    }
    NetProcess::exitNow(0);
}

bool isPrivileged(uid_t uid)
try {
    return uid == RootUid || QvConfig::readSettings().mayAdminister(uid);
} catch (const QvError&) {
    return false;
}

// The caller's variables are set aside while the configuration is read: they could choose the database driver.
// Answers whether the caller is root or an administrator.
bool init_environ(uid_t caller)
{
    const Traced traced("Master::init_environ");
    Strings given;
    for (char** entry = environ; entry && *entry; ++entry)
        given.emplace_back(*entry);
    clearenv();
    const bool privileged = isPrivileged(caller);
    if (!privileged)
        given.clear();
    if (std::ranges::none_of(given, [](const string& entry) { return entry.starts_with("PATH"); }))
        given.emplace_back(DefaultPath);
    for (const string& entry : given)
        if (const int equals = entry.find('='); equals > 0)
            setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), false);
    dprintfx(Debug::Progress, "New environment\n");
    for (char** entry = environ; entry && *entry; ++entry)
        dprintfx(Debug::Progress, "%s\n", *entry);
    return privileged;
}

// The caller's limits would reach every daemon, which would then fail to write its files or to take its callers. A
// caller who is neither root nor an administrator leaves the master those of the machine's first process.
void takeMachinesLimits()
{
    for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
        const auto which = static_cast<__rlimit_resource>(resource);
        if (rlimit limit{}; prlimit(1, which, nullptr, &limit) == 0)
            prlimit(0, which, &limit, nullptr);
    }
}

// -n and -r pass by the start-up checks; -C keeps a folder of the caller's choice, -t the caller's terminal, and a
// first -f the caller's session, whose terminal signals the master at the caller's keys.
void refuseUnlessPrivileged(bool privileged, char option)
{
    if (privileged)
        return;
    dprintfx(Debug::Error, "%1$s: Only root or a Corvalle administrator may give the option -%2$c.\n", MasterName,
             option);
    NetProcess::exitNow(1);
}

} // namespace

Options Options::parse(int argc, char** argv, bool privileged)
{
    if (argc < 1 || argc > MostArguments)
        usage();
    Options options;
    options.program = argv[0];
    for (int index = 1; index < argc; ++index) {
        switch (argv[index][0] == '-' ? argv[index][1] : '\0') {
        case 'C':
            refuseUnlessPrivileged(privileged, 'C');
            if (++index == argc)
                usage();
            options.coredumpDirectory = argv[index];
            break;
        case 'E':
            options.FullVersion = ResourceManager;
            break;
        case 'V':
            options.FullVersion = Scheduler;
            break;
        case 'c':
            checkConfig();
        case 'd':
            options.drain_startd = true;
            break;
        case 'f':
            if (index == 1)
                refuseUnlessPrivileged(privileged, 'f');
            break;
        case 'n':
            refuseUnlessPrivileged(privileged, 'n');
            options.NotFlag = true;
            break;
        case 'q':
            options.quietmode = true;
            break;
        case 'r':
            refuseUnlessPrivileged(privileged, 'r');
            options.Master_Recycle = true;
            break;
        case 't':
            refuseUnlessPrivileged(privileged, 't');
            options.TermLog = true;
            break;
        case 'v':
            fputs(versionLine(MasterName).c_str(), stdout);
            NetProcess::exitNow(0);
        default:
            usage();
        }
    }
    return options;
}

bool takeOverFromCaller(const char* program)
{
    const uid_t caller = getuid();
    if (setresuid(RootUid, RootUid, RootUid) != 0 || setresgid(0, 0, 0) != 0 || setgroups(0, nullptr) != 0) {
        dprintfx(Debug::Error, "The %s binary must be owned by root and have its set-user-id bit set.\n", MasterName);
        OXRErrorLog(StartupErrorLog, "%s owner must be root, and set-user-id bit set. Exiting.", program);
        NetProcess::exitNow(1);
    }
    umask(022);
    closefrom(STDERR_FILENO + 1);
    // An ignored SIGCHLD would take the daemons' ends from the master.
    Signals::restoreDefaults();
    Signals::ignore(SIGPIPE);
    // Before anything is read: who administers is known only from files whose names may be relative.
    if (chdir("/") != 0) {
        dprintfx(Debug::Error, "%s: Cannot enter /: %s\n", MasterName, errorText(errno));
        NetProcess::exitNow(1);
    }
    const bool privileged = init_environ(caller);
    if (!privileged)
        takeMachinesLimits();
    return privileged;
}

} // namespace master
