// The help texts.
#include "commands/qvrstatus/Usage.h"

#include "commands/qvrstatus/Categories.h"
#include "commands/qvrstatus/Options.h"
#include "util/Debug.h"

namespace qvrstatus {

namespace {

constexpr int HelpMargin = 16;

constexpr const char* HelpBeforeCategories = R"(
Options:

-?  Provides a short usage message.

-H  Provides extended help information.

-v  Outputs the name of the command, release number, service level,
service level date, and operating system used to build the command.

-W  Specifies that the width of columns in tabular output will be
increased to fit widest entry.

-d  Displays the current list of regions and its region managers for
the cluster.

-R  Displays status of consumable resources associated with
selected machines.

-M  Displays status of MCMs associated with the selected machines.
-l  Specifies that a long listing be generated for each machine for
which status is requested.

-a  Displays status of the the actual physical adapters on each machine.

-L  Selects the level of detail to be displayed.

-e  Displays energy coefficients of the cluster.

-p  Displays information about the energy consumption of the cluster.

-f category_list

Specifies that a short listing consisting of fields specified in
category list be generated for each machine for which status is
requested. Each category that you specify must be preceded by
a percent sign. This flag allows you to create a customized
version of the standard qvrstatus listing. The category list is a
blank delimited list and can be any combinations and permutations
of the following categories:

)";

constexpr const char* HelpAfterCategories = R"(
-r category_list

Specifies that a short raw listing consisting of fields
specified in category list be generated for each machine for which
status is requested. The supported categories of -r option are the
same as those associated with the -f option.

hostlist

Is a blank-delimited list of machine names.

NOTE: -e is mutually exclusive from all the other options.

NOTE: -l, -f, -r, -R, -M options are mutually exclusive.

NOTE: -L is mutually exclusive from -R, -F, -M, -a, -C, -P, -f, -r options.

)";

void printSynopsis(const char* energyOptions)
{
    dprintfx(Debug::Error,
             "%1$s: Usage: qvrstatus [-?] [-H] [-v] [-W] [-d] [-R] [-M] [-l] [-a] %2$s [-f category_list] "
             "[-r category_list] [-h hostlist | hostlist] [-L {cluster | machine_group | machine}]\n",
             MyName, energyOptions);
}

} // namespace

void usage(int exit_code)
{
    printSynopsis("[-e]");
    throw Exit{exit_code};
}

void extended_usage()
{
    printSynopsis("[-e] [-p]");
    string help = HelpBeforeCategories;
    for (const Category& category : categories())
        help.appendf("%%%-6s%s\n", category.key, category.help);
    for (const string& line : linesOf(help + HelpAfterCategories))
        printLine(string().append(line.empty() ? 0 : HelpMargin, ' ') + line);
    throw Exit{0};
}

} // namespace qvrstatus
