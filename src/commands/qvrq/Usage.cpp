// The short usage and the extended help.
#include "commands/qvrq/Usage.h"

#include "commands/qvrq/Options.h"

namespace qvrq {

namespace {

// Builds the one-line usage and the long help from the same option texts. These constants appear
// in brackets in usage() and as headings in extended_usage(), so a change here shows in both. The
// extended help prints the short usage first and then its own pieces, one of which categoryHelp()
// generates from the category table.
constexpr const char* JobList = " -j joblist | joblist";
constexpr const char* UserList = " -u userlist";
constexpr const char* HostList = " -h hostlist";
constexpr const char* Formatted = " -f category_list";
constexpr const char* Raw = " -r category_list";
constexpr const char* Summary = " -S <total | user | group | class>";

string categoryHelp()
{
    string text = "     A blank-delimited list of the categories to show, each in a column:";
    // A category whose help is null is left out of the list. The doubled percent sign prints the
    // "%" that precedes a key, and the key is padded to four characters so that the help texts
    // line up.
    for (const Category& category : allCategories())
        if (category.help)
            text.appendf("\n        %%%-4s%s", category.key, category.help);
    return text;
}

} // namespace

void usage()
{
    string line = formatted("Usage: %1$s", MyName);
    // The options bring their own leading space, so " -?" comes out as " [ -? ]". The list is kept
    // by hand: a new option needs an entry here and a piece in extended_usage().
    for (const char* const option :
         {" -?", " -H", " -v", " -W", " -l", " -m", " -w", JobList, UserList, HostList, Formatted, Raw, Summary})
        line.appendf(" [%s ]", option);
    printLine(line);
}

void extended_usage()
{
    // An array of strings rather than of literals, because categoryHelp() returns a text made at
    // run time. An option with a constant takes two pieces, the heading and its description.
    const string pieces[] = {
        "Options:",
        " -?  Provides a short usage message.",
        " -H  Provides extended help information.",
        " -v  Displays the name of the command, release number, service level,\n"
        "     service level date, and operating system used to build the command.",
        " -W  Specifies that the width of columns in tabular output is increased\n"
        "     to fit the widest entry.",
        " -l  Specifies that a long listing be generated for each job.",
        " -m  Specifies that a medium listing, without node or task information,\n"
        "     be generated for each job.",
        " -w  Provides the CPU and memory statistics (real, virtual and large page) of\n"
        "     the operating system's workload manager, for running jobs only. With -h\n"
        "     it takes a single host name and a single step id.",
        JobList,
        "     A blank-delimited list of job steps of the form host.jobid.stepid. The\n"
        "     host defaults to the local machine, and a missing step id means all\n"
        "     steps of the job.",
        UserList,
        "     A blank-delimited list of the users whose jobs are queried: on the\n"
        "     machines of -h or, without it, on the scheduler host.",
        HostList,
        "     A blank-delimited list of the machines whose jobs are queried. -u narrows\n"
        "     the query to the jobs of some users.",
        Formatted,
        categoryHelp(),
        Raw,
        "     A raw listing of the same categories, separated by \"!\".\n"
        "     NOTE: -f, -r, -l options are mutually exclusive.",
        Summary,
    };
    usage();
    printLine();
    // The added newline sets the pieces apart from each other.
    for (const string& piece : pieces)
        printLine(piece + '\n');
}

} // namespace qvrq
