// Reading the options and the parse word, and writing the latter again.
#include "schedd/ProxyOptions.h"

#include <algorithm>

namespace schedd {

std::optional<ProxyOptions> ProxyOptions::parse(const Strings& arguments)
{
    if (arguments.empty())
        return std::nullopt;
    ProxyOptions options;
    // Arguments without a leading dash are passed over, and after a version option the rest is not
    // examined. One unusable option rejects the whole command line.
    for (const string& argument : arguments)
        if (!options.has(Version) && argument.starts_with("-") && !options.take(argument, arguments))
            return std::nullopt;
    return options;
}

bool ProxyOptions::set(int flags, int conflicts)
{
    // Tested before the new flags go in, so it concerns earlier options. "-r" followed by "-w"
    // fails, because Write conflicts with the Read already set; "-rw" sets both at once.
    const bool fits = !has(conflicts);
    up_flags |= flags;
    return fits;
}

// An option is known by its first letter.
bool ProxyOptions::take(const string& option, const Strings& arguments)
{
    switch (option[1]) {
    case 'i':
        return set(BecomeUser, Work);
    case 'f':
        return set(Work, BecomeUser);
    case 'r':
        // Among three-letter options only "-rw" is accepted, so "-rx" is refused, while "-r" and a
        // longer "-read" both mean Read.
        return option.length() == 3 ? option == "-rw" && set(Read | Write, Delete) : set(Read, Write | Delete);
    case 'w':
        return set(Write, Read | Delete);
    case 'd':
        return set(Delete, Read | Write);
    case 'p':
        // The parse word has to be the second argument, as in "-f" followed by "-p /u/a 12 hostA 3
        // prog 5"; its size is checked before it is used.
        return set(Parse, Read | Delete) && arguments.size() > 1 && takeParseWord(arguments[1]);
    case 'v':
        return set(Version, 0);
    default:
        return false;
    }
}

// "-p DIRECTORY JOB HOST STEPS EXECUTABLE FILTER [MODE]"
bool ProxyOptions::takeParseWord(const string& word)
{
    // Counting starts at 1 because field 0 is the "-p" itself. Filter is 6, so at least seven
    // fields are needed.
    enum Field { Directory = 1, JobNumber, Host, Steps, Executable, Filter, Mode };
    constexpr int LongestText = 1023;
    const Strings fields = split(word);
    if (fields.size() <= Filter ||
        std::ranges::any_of(fields, [](const string& text) { return text.length() > LongestText; }))
        return false;
    const std::optional<int> number = parseInt(fields[JobNumber]);
    const std::optional<int> steps = parseInt(fields[Steps]);
    const std::optional<int> filter = parseInt(fields[Filter]);
    if (!number || !steps || !filter)
        return false;
    submission = {*number, fields[Host], fields[Directory], fields[Executable]};
    step_count = *steps;
    filter_tx_code = *filter;
    // Seven fields mean that no mode was given, and fields[Mode] is not touched. "-w" and "-rw"
    // are taken like options and may fail on a conflict; other text there is accepted without
    // effect.
    return fields.size() == Mode || (fields[Mode] != "-w" && fields[Mode] != "-rw") || take(fields[Mode], {});
}

// Writes the fields in the order that takeParseWord reads them, so the two must change together.
// "-rw" is tested first, or Read alone would win. Without a mode the format leaves a blank at the
// end, which stripped removes.
string ProxyOptions::taskWord() const
{
    const char* const mode = has(Read) && has(Write) ? "-rw"
                             : has(Read)             ? "-r"
                             : has(Write)            ? "-w"
                             : has(Delete)           ? "-d"
                                                     : "";
    if (!has(Parse))
        return mode;
    return stripped(formatted("-p %s %d %s %d %s %d %s", submission.submitDirectory.c_str(), submission.jobNumber,
                              submission.scheddHost.c_str(), step_count, submission.executableName.c_str(),
                              filter_tx_code, mode));
}

} // namespace schedd
