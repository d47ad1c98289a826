// The master's command line.
#include "master/Options.h"

#include "master/Master.h"
#include "process/Version.h"
#include "util/QvError.h"

namespace master {

namespace {

// Goes through the words of the command line in order and fills an Options, one letter at a time.
// Wrong calls, refusals, -v and -c end the process where they are met, so words after them are not
// looked at, and a caller that gets an Options back can go on with the start.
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
    // argc counts the program's name too, so the limit of 6 leaves five words, and the folder
    // after -C is one of them.
    if (argc < 1 || argc > MostArguments)
        usage();
    Options options;
    options.program = argv[0];
    for (int index = 1; index < argc; ++index) {
        // Only the first letter after the dash counts, so "-dq" is read as -d. A word without a
        // dash, or a dash alone, gives '\0' and ends in usage().
        switch (argv[index][0] == '-' ? argv[index][1] : '\0') {
        case 'C':
            refuseUnlessPrivileged(privileged, 'C');
            // The folder is the next word, so the index moves past it here and the loop does not
            // read it as an option.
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
            // This call does not return, so the case cannot run on into -d.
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

} // namespace master
