// Levels, listing kinds, host lists and refusals.
#include "tests/unit/commands/qvrstatus/CommandLines.h"
#include "tests/unit/support/Printed.h"

#include <gmock/gmock.h>

namespace qvrstatus {

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// Runs optionsOf on a line that must end the program, checks the code carried by the thrown Exit,
// and returns what was printed on the way. Exit is caught inside the lambda so that printedBy
// returns normally with the text. An accepted line is recorded as a failure without stopping the
// test that called.
std::string endingOf(const char* line, int expectedCode)
{
    return printedBy([&] {
        try {
            optionsOf(line);
            ADD_FAILURE() << line << " was accepted";
        } catch (const Exit& exit) {
            EXPECT_EQ(exit.code, expectedCode) << line;
        }
    });
}

TEST(Options, TheVariableAndTheOptionsChooseLevelAndListing)
{
    // A row holds the variable, the command line, then the level and format expected. "junk" gives
    // the same level as an empty variable, and "Machine" shows that case is ignored. -L and -T
    // override the variable, and -p brings "super" back to CLUSTER_LEVEL. Of two -L options the
    // last sets the level, yet "-L super -L machine" still lists in STATUS_SUPER_FORMAT.
    const std::tuple<const char*, const char*, QueryLevel, DisplayFormat> cases[] = {
        {"junk", "-l", CLUSTER_LEVEL, STATUS_LONG_FORMAT},
        {"", "n1", CLUSTER_LEVEL, STATUS_SHORT_FORMAT},
        {"Machine", "", MACHINE_LEVEL, STATUS_SHORT_FORMAT},
        {"machine", "-l -L machine_group", MACHINE_GROUP_LEVEL, STATUS_LONG_FORMAT},
        {"", "-T sector_001 -l", MACHINE_LEVEL, STATUS_LONG_FORMAT},
        {"across_super", "-W", ACROSS_SUPER_LEVEL, STATUS_SUPER_FORMAT},
        {"super", "-l", SUPER_LEVEL, STATUS_LONG_FORMAT},
        {"super", "-p", CLUSTER_LEVEL, STATUS_SHORT_FORMAT},
        {"super", "-T sector_001", MACHINE_LEVEL, STATUS_SHORT_FORMAT},
        {"", "-L super -L machine", MACHINE_LEVEL, STATUS_SUPER_FORMAT},
    };
    for (const auto& [variable, line, level, format] : cases) {
        setenv("CORVAL_STATUS_LEVEL", variable, true);
        const Options options = optionsOf(line);
        EXPECT_EQ(std::pair(options.query_level, options.display_choice), std::pair(level, format)) << line;
    }
    // Otherwise the last row's level would reach later tests in the same process.
    unsetenv("CORVAL_STATUS_LEVEL");
}

TEST(Options, WhichWordsNameHosts)
{
    // Hosts after -h replace those before it, but a bare -h keeps them: "a -h b" gives "b" and "a
    // -h" gives "a". Words that follow the argument of -f or -L are not taken as hosts.
    const std::pair<const char*, const char*> cases[] = {
        {"a b -W", "a b"}, {"-h a -W b", "a"}, {"a -h b", "b"}, {"a -h", "a"}, {"-f %n a", ""}, {"-L machine a", ""},
    };
    for (const auto& [line, hosts] : cases)
        EXPECT_STREQ(join(optionsOf(line).hostlist).c_str(), hosts) << line;
    // The word "a" ends the categories, so %n and %l count and %o does not.
    EXPECT_EQ(optionsOf("-f %n %l a %o").format_list.size(), 2U);
}

TEST(Options, ARefusalGivesItsReasonAndThenTheUsage)
{
    const auto conflict = [](const std::string& option, const std::string& others) {
        return "2512-039 The " + option + " option is not compatible with any of the following options: " + others +
               ".\nqvrstatus: Usage:";
    };
    // Position alone does not decide which option is blamed: "-l -f %n" names the later -f, while
    // "-a -L machine" names -a and "-p -h" names -p.
    const std::pair<const char*, std::string> cases[] = {
        {"-l -f %n", conflict("-f", "-r, -l, -a, -R, -M, -d, -L")},
        {"-f %n -l", conflict("-l", "-f, -r, -R, -M, -d, -a")},
        {"-a -L machine", conflict("-a", "-l, -f, -r, -R, -M, -d, -L")},
        {"-h a -d", conflict("-d", "-l, -a, -f, -r, -M, -R, -h, -L")},
        {"-d -h a", conflict("-h", "-d")},
        {"-l -T", conflict("-T", "-P, -B, -C, -F, -M, -R, -a, -b, -f, -h, -l, -r, -L")},
        {"-p -e", conflict("-e", "-T, -M, -R, -a, -d, -f, -h, -l, -r, -L")},
        {"-p -h", conflict("-p", "-T, -M, -R, -a, -d, -f, -h, -l, -r, -L")},
        {"-f n", "2512-296 "},
        {"-f", "Usage:"},
        {"a -W b", "Usage:"},
    };
    for (const auto& [line, first] : cases) {
        const std::string printed = endingOf(line, 1);
        // Drops the program name up to the first space. Without a space, npos + 1 wraps to 0 and
        // the whole text is compared.
        const std::string afterName = printed.substr(printed.find(' ') + 1);
        EXPECT_THAT(afterName, AllOf(StartsWith(first), EndsWith("| machine}]\n"))) << line;
    }
}

TEST(Options, HelpComesBeforeAnyRefusal)
{
    const std::string help = endingOf("-M -R -H", 0);
    EXPECT_THAT(help, HasSubstr(" [-e] [-p] [-f category_list] "));
    EXPECT_THAT(help, HasSubstr("machine}]\n\n                Options:\n\n                -?  Provides"));
    EXPECT_THAT(help, HasSubstr("\n                %cm    CustomMetric\n\n                -r category_list\n"));
    EXPECT_THAT(help, EndsWith("-C, -P, -f, -r options.\n\n"));
}

} // namespace

} // namespace qvrstatus
