// Reading the options, and refusing those that do not go together.
#include "commands/qvrq/Options.h"

#include "commands/cmdutil/CommandLine.h"
#include "commands/qvrq/Usage.h"
#include "util/QvGetOpt.h"

namespace qvrq {

namespace {

constexpr const char* OptionString = "?HvDX^j^h^u^c^xdsblmr!%f!%wR^WS^";

// Each option, and those before it that it refuses, in the order in which they are looked for.
constexpr std::pair<char, std::string_view> Conflicts[] = {
    {'W', "S"},      {'l', "rfwmS"}, {'m', "rfwlS"}, {'f', "lrwmS"}, {'r', "lfwmS"},
    {'w', "lfrmuS"}, {'u', "Sw"},    {'h', "S"},     {'j', "S"},
};

constexpr std::pair<const char*, MinorDisplayOption> SummaryKinds[] = {
    {"user", QRY_USER}, {"class", QRY_CLASSES}, {"group", QRY_GROUP}, {"total", QRY_TOTAL}};

void complain(const char* message)
{
    dprintfx(Debug::Error, message, MyName);
}

[[noreturn]] void failWithUsage(const char* message = "")
{
    complain(message);
    usage();
    throw Exit{EXIT_FAILURE};
}

MinorDisplayOption summaryKindOf(const string& word)
{
    for (const auto& [name, kind] : SummaryKinds)
        if (equalIgnoringCase(name, word))
            return kind;
    fail(
        "%1$s: 2512-417 No valid job summary type was specified. A valid job summary type is required with the -S option.\n");
}

void checkConflicts(char option, const string& seen)
{
    for (const auto& [refuser, refused] : Conflicts)
        for (const char earlier : refused)
            if (refuser == option && seen.contains(earlier)) {
                dprintfx(Debug::Error, "%1$s: 2512-038 The -%2$c option and the -%3$c option are not compatible.\n",
                         MyName, option, earlier);
                failWithUsage();
            }
}

// An option that ends the line has no list at all; one that another follows has an empty one.
Strings namesOf(QvGetOpt& parser, const char* whenMissing, const char* whenEmpty)
{
    if (!parser.list().empty())
        return parser.list();
    if (parser.next() == QvGetOpt::End)
        failWithUsage(whenMissing);
    fail(whenEmpty);
}

void readUsers(Options& options, QvGetOpt& parser)
{
    if (options.ids)
        failWithUsage("%1$s: 2512-261 The -u option can not be used when a job list has already been specified.\n");
    options.users =
        namesOf(parser, "%1$s: 2512-251 No userlist was specified. A userlist is required with the -u option.\n",
                "%1$s: 2512-263 Encountered one or more errors while processing the list of user names.\n");
}

void readHosts(Options& options, QvGetOpt& parser)
{
    options.hosts = GetHosts2(
        namesOf(parser, "%1$s: 2512-250 No hostlist was specified. A hostlist is required with the -h option.\n",
                "%1$s: 2512-262 Encountered one or more errors while processing the list of host names.\n"));
}

void readJobList(Options& options, const Strings& words)
{
    if (options.ids)
        failWithUsage("%1$s: 2512-273 A job list can be specified only once.\n");
    if (!options.users.empty())
        fail("%1$s: 2512-274 A job list can not be specified when a user list has also been specified.\n");
    options.ids = CreateSteplistJoblist2(GetProcs2(words).value_or(std::vector<PROC_ID>()));
    if (options.ids->jobs.empty() && options.ids->steps.empty())
        fail("%1$s: 2512-275 An error was detected while processing the list of job names.\n");
}

CategoryList GetUserFormatList(const Strings& words)
{
    CategoryList categories;
    for (const string& word : words) {
        const Category* const category = findCategory(word.view().substr(1));
        if (!category)
            complain("%1$s: 2512-296 An invalid category associated with -f or -r option has been specified.\n");
        else if (contains(categories, category))
            complain("%1$s: 2512-293 A duplicate category associated with -f or -r option has been specified.\n");
        else
            categories.push_back(category);
    }
    if (words.empty() || categories.size() != words.size())
        fail("%1$s: 2512-271 An error was detected while processing the parameters of the -r or -f option.\n");
    return categories;
}

void takeOption(Options& options, int option, QvGetOpt& parser)
{
    switch (option) {
    case 'D':
        options.Cmd_Debug = true;
        break;
    case 'W':
        options.W_option = true;
        break;
    case 'l':
    case 'm':
        options.major = QRY_LONG;
        options.medium = option == 'm';
        break;
    case 'f':
    case 'r':
        options.major = option == 'f' ? QRY_FF : QRY_RAW;
        options.categories = GetUserFormatList(parser.list());
        break;
    case 'w':
        options.minor = QRY_WLMSTAT;
        break;
    case 'u':
        return readUsers(options, parser);
    case 'h':
        return readHosts(options, parser);
    case 'j':
        return readJobList(options, parser.list());
    case 'S':
        break;
    default:
        failWithUsage();
    }
}

// Hosts go with a job list only to name one step on one machine for -w.
void checkHosts(const Options& options)
{
    constexpr const char* NoStep =
        "%1$s: 2512-278 A step id must be specified when the -w and -h options are specified.\n";
    if (options.minor != QRY_WLMSTAT) {
        if (options.ids)
            failWithUsage(
                "%1$s: The -h option is compatible with a job list only when the -w option is also specified.\n");
        return;
    }
    if (!options.ids)
        failWithUsage(NoStep);
    if (options.hosts.size() > 1)
        failWithUsage("%1$s: 2512-279 The -w option only supports a single hostname.\n");
    if (!options.ids->jobs.empty())
        failWithUsage(NoStep);
    if (options.ids->steps.size() > 1)
        failWithUsage("%1$s: 2512-280 The combination of -w and -h only supports a single step id.\n");
}

} // namespace

void fail(const char* message)
{
    complain(message);
    throw Exit{EXIT_FAILURE};
}

void Options::readFirstPass(int argc, const char* const* argv)
{
    QvGetOpt parser(argc, argv, OptionString);
    for (int option = 0; (option = parser.next()) != QvGetOpt::End;) {
        if (option == 'S') {
            major = QRY_SUMMARY;
            minor = summaryKindOf(parser.value());
        } else if (option == '?' || option == 'H' || option == 'v') {
            option == '?' ? usage() : option == 'H' ? extended_usage() : printVersion();
            throw Exit{EXIT_SUCCESS};
        }
    }
}

void Options::readSecondPass(int argc, const char* const* argv)
{
    string seen = major == QRY_SUMMARY ? "S" : "";
    QvGetOpt parser(argc, argv, OptionString);
    for (int next = 0; (next = parser.next()) != QvGetOpt::End;) {
        const char option = next == QvGetOpt::BareWords ? 'j' : static_cast<char>(next);
        checkConflicts(option, seen);
        takeOption(*this, option, parser);
        seen += option;
    }
    if (!hosts.empty())
        checkHosts(*this);
}

} // namespace qvrq
