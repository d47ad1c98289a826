// Reading the command line, and the help.
#include "commands/qvrconfig/Options.h"

#include "commands/cmdutil/CommandLine.h"
#include "config/ConfigText.h"
#include "util/Debug.h"
#include "util/QvGetOpt.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace qvrconfig {

namespace {

// Turns the command line into Options, or ends the process with a message. Options::parse goes
// over the line twice: answerHelp looks for help or version requests, then readOptions collects
// the words of each option and refuses conflicts. requestOf picks the operation from the collected
// letters, checks the rules that involve several options and builds the ConfigRequest.
constexpr const char* OptionString = "?HvqiNst:f^h^d^c^a^r^";

constexpr const char* Help = R"(
            Options:

            -?  Provides a short usage message.

            -H  Provides extended help information.

            -v  Outputs the name of the command, release number, service level,
            service level date, and operating system used to build the command.

            -q  Quiet mode for initialization database procedure.

            -i  Initializes the configuration database.

            -f config_file_list

            Is a blank-delimited list of configuration files which are used
            to initialize the database

            -t topology_file

            Specifies an Vorlix Cluster Configuration file.

            -h hostlist

            Is a blank-delimited list of machines.

            -d keywords

            Displays the value set for the specified keywords for the machines set in the
            -h option. If no machine is specified, the value of the default
            machine is displayed.

            -N  Specifies do not reconfigure Corvalle after the update is made to the database.

            -c keyword=value

            Changes the value of the keyword to the new value provided. The change applies
            to machines specified by the -h option. If no machine is specified, the change
            applies to the default machine.

            -s  Stanza mode for database procedure.

            -a stanza=value[:substanza]

            Adds a new stanza or substanza to the database

            -r stanza=value[:substanza]

            Removes a existing stanza or substanza from the database

            -a -f stanza_file

            Add the new stanzas which are contained in the stanza_file to the database

)";

// Each option, and those after which it is refused.
constexpr std::pair<char, const char*> Conflicts[] = {
    {'a', "-c, -i, -d, -r"}, {'c', "-d, -i, -f, -a, -r"}, {'d', "-c, -i, -f, -a, -r"},
    {'f', "-c, -d, -r"},     {'i', "-c, -d, -s, -a, -r"}, {'r', "-c, -i, -f, -d, -a"},
    {'s', "-i, -t"},         {'t', "-c, -d, -s, -a, -r"},
};

// The first row whose options are all given holds. The last of them has the items.
constexpr std::pair<std::string_view, QVR_config_op> Operations[] = {
    {"i", R_CONFIG_I},         {"sc", R_CONFIG_STANZA_C}, {"sd", R_CONFIG_STANZA_D}, {"saf", R_CONFIG_STANZA_F},
    {"sa", R_CONFIG_STANZA_A}, {"sr", R_CONFIG_STANZA_R}, {"c", R_CONFIG_C},         {"d", R_CONFIG_D},
};

// The words of each option that is given.
using Given = std::map<char, Strings>;

// Does not return, so callers need no path for what follows. The text goes to the error channel
// even for help that was asked for, with code 0.
[[noreturn]] void usage(int code, const char* more = "")
{
    dprintfx(
        Debug::Error,
        "%1$s: Usage: qvrconfig -? | -H | -v | -i [-q] [-f config_file_list] [-t topology_file] | [-h hostlist] {-d keywords ... | [-N] -c keyword=value ...} | -s {-d stanza[=value[:substanza]] | [-N] -c stanza=value[:substanza] keyword1=value1... | [-N] -a stanza=value[:substanza] | [-N] -r stanza=value[:substanza] | [-N] -a -f stanza_file}\n%2$s",
        cmdName, more);
    exit(code);
}

// What follows a call can rely on the condition, since a false one ends the process.
void require(bool wellFormed)
{
    if (!wellFormed)
        usage(Failure);
}

// Runs over the whole line before anything is checked, so -H gives help even next to conflicting
// options. The first of the three letters decides; other options are passed over.
void answerHelp(QvGetOpt parser)
{
    for (int option = 0; (option = parser.next()) != QvGetOpt::End;) {
        if (option == '?')
            usage(1);
        if (option == 'H')
            usage(0, Help);
        if (option == 'v') {
            printVersion();
            exit(0);
        }
    }
}

// Called before the option joins the earlier ones, so the message is about the later of the two:
// in "-c A=1 -i" it is -i that is refused.
void refuseConflict(char option, const Given& earlier)
{
    for (const auto& [letter, others] : Conflicts)
        for (const auto& [other, words] : earlier)
            if (letter == option && string(others).contains(other)) {
                printIncompatibility((string("-") + option).c_str(), others);
                usage(1);
            }
}

Given readOptions(QvGetOpt parser)
{
    Given given;
    for (int option = 0; (option = parser.next()) != QvGetOpt::End;) {
        // Turns down words without an option and keeps such codes from becoming keys of the map.
        require(option > 0 && option != QvGetOpt::BareWords);
        refuseConflict(option, given);
        // The letter a is missing from this list because "-s -a -f file" gives it no words;
        // requestOf checks the other use of -a.
        require(!parser.list().empty() || !string("fhdcr").contains(char(option)));
        // Creates the entry even without words, which is how a plain flag is remembered. A
        // repeated option adds up: "-f x -f y" equals "-f x y".
        Strings& words = given[option];
        words.insert(words.end(), parser.list().begin(), parser.list().end());
    }
    return given;
}

ConfigRequest requestOf(const Given& given)
{
    const auto isGiven = [&](char letter) { return given.contains(letter); };
    const auto wordsOf = [&](char letter) { return isGiven(letter) ? given.at(letter) : Strings(); };
    std::optional<QVR_config_op> op;
    Strings items;
    // The order of the rows decides: "-s -a -f file" also satisfies the row "sa", but "saf" comes
    // first and takes the items from -f. For -i the items come from -f too, and stay empty without
    // it.
    for (const auto& [letters, operation] : Operations)
        if (!op && std::ranges::all_of(letters, isGiven)) {
            op = operation;
            items = wordsOf(op == R_CONFIG_I ? 'f' : letters.back());
        }

    // An empty op equals no operation, so -t, -f or -h without one is refused by these checks.
    // This one also catches "-t file -c A=1", an order that the conflict table does not list.
    require(!isGiven('t') || op == R_CONFIG_I);
    require(op != R_CONFIG_STANZA_A || !items.empty());
    require(!isGiven('f') || op == R_CONFIG_I || op == R_CONFIG_STANZA_F);
    require(!isGiven('h') || op == R_CONFIG_C || op == R_CONFIG_D);
    // The conversion ends its items with line ends, so words that hold one of their own go on whole, to be refused.
    if (isGiven('c') && std::ranges::none_of(items, holdsLineEnd)) {
        // Words that cannot be cut give an empty list, which the next line turns into the usage
        // message.
        items = strings_convert(items).value_or(Strings());
        require(!items.empty());
    }
    if (op == R_CONFIG_STANZA_F && items.size() > 1) {
        dprintfx(Debug::Error, "the option %s can only accept one parameter.\n", "-a -f");
        usage(1);
    }
    require(items.empty() || !items.front().empty());
    // Covers a line that names no operation, such as -s alone; op is dereferenced below and must
    // hold a value.
    if (!op)
        exit(Failure);

    ConfigRequest request{*op, std::move(items)};
    if (isGiven('h'))
        request.hosts = wordsOf('h');
    return request;
}

} // namespace

Options Options::parse(int argc, char** argv)
{
    // Each pass gets a parser of its own, since reading the options uses one up.
    answerHelp(QvGetOpt(argc, argv, OptionString));
    Given given = readOptions(QvGetOpt(argc, argv, OptionString));
    // Taken out of the map so that they do not count as a request: -q or -N alone still ends in
    // the usage message.
    const bool quiet = given.erase('q');
    const bool no_reconfig = given.erase('N');
    require(!given.empty());

    Options options{requestOf(given), quiet, {}};
    options.request.no_reconfig = no_reconfig;
    // When -t is repeated, the last file counts.
    if (given.contains('t'))
        options.topologyFile = given['t'].back();
    return options;
}

} // namespace qvrconfig
