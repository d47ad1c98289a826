// Cells, job identifiers and the check of the command line.
#include "commands/cmdutil/Columns.h"
#include "commands/cmdutil/CommandLine.h"
#include "commands/cmdutil/Identifiers.h"
#include "config/HostName.h"
#include "tests/unit/support/Printed.h"

#include <gmock/gmock.h>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

TEST(Columns, TheSignOfTheWidthDecidesWhetherATextIsCut)
{
    const std::tuple<int, const char*, AdjustType, const char*> cases[] = {
        {5, "abcdefg", LEFT_ADJUSTED, "abcde"},    {5, "abcdefg", RIGHT_ADJUSTED, "abcde"},
        {-5, "abcdefg", LEFT_ADJUSTED, "abcdefg"}, {-5, "ab", RIGHT_ADJUSTED, "   ab"},
        {5, "%s", LEFT_ADJUSTED, "%s   "},         {0, "abcdefg", RIGHT_ADJUSTED, "abcdefg"},
    };
    for (const auto& [width, text, adjust, expected] : cases) {
        string cell;
        print_with_width(cell, {"", width}, text, adjust);
        EXPECT_STREQ(cell.c_str(), expected) << width;
    }
}

TEST(Columns, ATableGrowsToItsTitlesAndOnRequestToItsValues)
{
    const auto same = [](const string& text) { return text; };
    Table<string> table({{{"Title", 3}, same}, {{"B", -2}, same, RIGHT_ADJUSTED}});
    EXPECT_STREQ(table.header().c_str(), "Title B ");
    EXPECT_STREQ(table.row("abcdefg").c_str(), "abcde abcdefg");

    table.widen(1, Strings{"abcd", "a"});
    EXPECT_STREQ(table.separator().c_str(), "----- ----");
    EXPECT_STREQ(table.row("a").c_str(), "a        a");
    EXPECT_STREQ(table.row("abcdefg").c_str(), "abcde abcdefg");
}

TEST(Identifiers, JobsAndStepsAreSeparatedAndTheirHostsCompleted)
{
    const string tooLong = string().append(256, 'h') + ".1";
    const auto identifiers = GetProcs2({"12", "12.0", "Head.7", "a.b.c.12.3@manager.b.c", "n1.x.4", tooLong});
    ASSERT_TRUE(identifiers);
    const JobsAndSteps lists = CreateSteplistJoblist2(*identifiers);
    EXPECT_THAT(lists.jobs, ElementsAre(localHostName() + ".12", formFullHostname("head") + ".7", "n1.x.4"));
    EXPECT_THAT(lists.steps, ElementsAre(localHostName() + ".12.0", "a.b.c.12.3"));
}

TEST(Identifiers, WordsOfAnotherFormAreRefused)
{
    for (const char* const word :
         {"", "host", "0", "host.0.1", "12.", ".12", "host..12", "host.-1", "12.x", "12.99999999999", "99999999999.1"})
        EXPECT_FALSE(ConvertToProcId(word)) << word;
    EXPECT_THAT(printedBy([] {
                    EXPECT_FALSE(GetProcs2({"12", "junk@manager"}));
                }),
                HasSubstr("2512-232 The format of character string specified \"junk\" is not valid"));
}

TEST(CommandLine, EvenTheProgramsNameMustBeAscii)
{
    char plain[] = "plain";
    char accented[] = "caf\xc3\xa9";
    char* words[] = {accented, plain};
    EXPECT_TRUE(NLS_CommandLineCheck(1, words + 1));
    EXPECT_THAT(printedBy([&] { EXPECT_FALSE(NLS_CommandLineCheck(2, words)); }), HasSubstr("2512-297"));
}

} // namespace
