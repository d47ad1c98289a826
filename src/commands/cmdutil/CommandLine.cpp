// Checks and messages about the command line.
#include "commands/cmdutil/CommandLine.h"

#include "process/Version.h"
#include "util/Debug.h"

#include <algorithm>
#include <cctype>

// Scans the raw arguments before a command parses them, and prints the messages that commands
// share. Both scans start at argv[0], so the program's own name is examined too. Neither changes
// the array or ends the process: the caller has to act on the returned bool.
bool NLS_CommandLineCheck(int argc, char** argv)
{
    if (std::all_of(argv, argv + argc, [](std::string_view word) { return std::ranges::all_of(word, isascii); }))
        return true;
    dprintfx(
        Debug::Error,
        "%1$s: 2512-297 The arguments of this command contain characters not in the ASCII character set. Exiting.\n",
        dprintf_command());
    return false;
}

bool asksForUsage(int argc, char** argv)
{
    // Only the beginning counts, so "-?x" asks for usage too, even where it stands as the value of
    // another option.
    return std::any_of(argv, argv + argc, [](std::string_view word) { return word.starts_with("-?"); });
}

void printIncompatibility(const char* option, const char* others)
{
    dprintfx(Debug::Error,
             "%1$s: 2512-039 The %2$s option is not compatible with any of the following options: %3$s.\n",
             dprintf_command(), option, others);
}

void printVersion()
{
    dprintfx(Debug::Output, "%s", versionLine(dprintf_command()).c_str());
}
