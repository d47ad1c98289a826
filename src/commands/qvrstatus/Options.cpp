// The two option passes, and which options exclude each other.
#include "commands/qvrstatus/Options.h"

#include "commands/cmdutil/CommandLine.h"
#include "commands/qvrstatus/Categories.h"
#include "commands/qvrstatus/Usage.h"
#include "util/Debug.h"
#include "util/QvGetOpt.h"

#include <algorithm>

namespace qvrstatus {

namespace {

// A category list takes every word up to the next option: what follows the categories is dropped, and names no host.
constexpr const char* OptionString = "?HvDdlaRMr^f^h^epWL^T:";

// An option is tested only against those before it, so "-R -M" passes and "-M -R" does not.
struct Rule {
    char option;
    std::string_view excludes;
    const char* others; // as the message names them
    std::optional<QueryLevel> level = {};
    std::optional<DisplayFormat> format = {};
};

constexpr Rule Rules[] = {
    {'r', "laLfdRM", "-f, -l, -R, -M, -d, -a, -L", MACHINE_LEVEL, STATUS_USER_R_FORMAT},
    {'f', "laLrdRM", "-r, -l, -a, -R, -M, -d, -L", MACHINE_LEVEL, STATUS_USER_F_FORMAT},
    {'l', "fardRM", "-f, -r, -R, -M, -d, -a", {}, STATUS_LONG_FORMAT},
    {'d', "laLfrRMh", "-l, -a, -f, -r, -M, -R, -h, -L", MACHINE_LEVEL, STATUS_REGION_MGR_FORMAT},
    {'a', "lfLrdRM", "-l, -f, -r, -R, -M, -d, -L", MACHINE_LEVEL, STATUS_ADAPTER_LONG_FORMAT},
    {'R', "laLfrdM", "-f, -r, -l, -a, -M, -d, -L", MACHINE_LEVEL, STATUS_MACH_RES_FORMAT},
    {'M', "laLfrd", "-f, -r, -l, -a, -d, -L", MACHINE_LEVEL, STATUS_MACH_MCM_FORMAT},
    {'T', "laLfrRMh", "-P, -B, -C, -F, -M, -R, -a, -b, -f, -h, -l, -r, -L", MACHINE_LEVEL},
    {'h', "d", "-d"},
    {'e', "", "", CLUSTER_LEVEL},
    {'p', "", "", CLUSTER_LEVEL},
    {'D', "", ""},
    {'W', "", ""},
    {'L', "", ""},
};

bool isTopologyLevel(QueryLevel level)
{
    return level == ACROSS_SUPER_LEVEL || level == SUPER_LEVEL;
}

bool hasAnyOf(const Options& options, std::string_view letters)
{
    return std::ranges::any_of(letters, [&](char letter) { return options.has(letter); });
}

[[noreturn]] void flagIncompatibility(char current, const char* others)
{
    printIncompatibility(formatted("-%c", current).c_str(), others);
    usage(1);
}

void chooseLevel(Options& options, const string& word)
{
    const std::optional<QueryLevel> level = parseQueryLevel(word);
    if (!level) {
        dprintfx(Debug::Error,
                 "%1$s: 2512-290 No valid query level was specified. A valid query level is required with the -L "
                 "option.\n",
                 MyName);
        throw Exit{1};
    }
    options.given += 'L';
    options.query_level = *level;
    if (isTopologyLevel(*level))
        options.display_choice = STATUS_SUPER_FORMAT;
}

void applyRule(Options& options, int option)
{
    const Rule* const rule = std::ranges::find(Rules, option, &Rule::option);
    if (rule == std::end(Rules))
        usage(1);
    if (hasAnyOf(options, rule->excludes))
        flagIncompatibility(rule->option, rule->others);
    options.given += rule->option;
    options.query_level = rule->level.value_or(options.query_level);
    options.display_choice = rule->format.value_or(options.display_choice);
}

void reportInvalidCategory()
{
    dprintfx(Debug::Error, "%1$s: 2512-296 An invalid category associated with -f or -r option has been specified.\n",
             MyName);
}

void reportDuplicateCategory()
{
    dprintfx(Debug::Error, "%1$s: 2512-293 A duplicate category associated with -f or -r option has been specified.\n",
             MyName);
}

std::vector<const Category*> GetUserFormatList(const Strings& words)
{
    std::vector<const Category*> list;
    bool refused = false;
    for (const string& word : words) {
        if (!word.starts_with("%"))
            break;
        const Category* const category = findCategory(word.substr(1));
        if (!category)
            reportInvalidCategory();
        else if (contains(list, category))
            reportDuplicateCategory();
        refused |= !category || contains(list, category);
        list.push_back(category);
    }
    if (list.empty() && !words.empty())
        reportInvalidCategory();
    if (refused || list.empty())
        usage(1);
    return list;
}

void takeBareWords(Options& options, const Strings& words)
{
    if (options.has('h'))
        return;
    if (!options.hostlist.empty())
        usage(1);
    options.hostlist = words;
}

[[noreturn]] void refuseMissingTopologyGroup(Options& options)
{
    applyRule(options, 'T');
    dprintfx(Debug::Error,
             "%1$s: 2512-307 No valid topology group was specified. A valid topology group is required with the -T "
             "option.\n",
             MyName);
    throw Exit{1};
}

void takeOption(Options& options, int option, const Strings& words)
{
    applyRule(options, option);
    if (option == 'f' || option == 'r')
        options.format_list = GetUserFormatList(words);
    else if (option == 'T')
        options.super_group = words.front();
    else if (option == 'h' && !words.empty())
        options.hostlist = words;
}

void checkEnergyOptions(const Options& options)
{
    if (!hasAnyOf(options, "ep"))
        return;
    if (hasAnyOf(options, "alLMhRdfrT") || !options.hostlist.empty() || (options.has('e') && options.has('p')))
        flagIncompatibility(options.has('e') ? 'e' : 'p', "-T, -M, -R, -a, -d, -f, -h, -l, -r, -L");
}

} // namespace

void Options::readLevel(int argc, const char* const* argv)
{
    query_level = initialQueryLevel();
    QvGetOpt parser(argc, argv, OptionString);
    for (int option = 0; (option = parser.next()) != QvGetOpt::End;)
        switch (option) {
        case '?':
            usage(0);
        case 'H':
            extended_usage();
        case 'v':
            printVersion();
            throw Exit{0};
        case 'L':
            chooseLevel(*this, parser.value());
        }
}

void Options::readListing(int argc, const char* const* argv)
{
    QvGetOpt parser(argc, argv, OptionString);
    for (int option = 0; (option = parser.next()) != QvGetOpt::End;) {
        if (option == QvGetOpt::BareWords)
            takeBareWords(*this, parser.list());
        else if (option == QvGetOpt::MissingValue)
            refuseMissingTopologyGroup(*this);
        else
            takeOption(*this, option, parser.list());
    }
    checkEnergyOptions(*this);
    // A topology level from the environment brings its listing only when no option has chosen another level.
    if (isTopologyLevel(query_level) && display_choice == STATUS_SHORT_FORMAT)
        display_choice = STATUS_SUPER_FORMAT;
}

} // namespace qvrstatus
