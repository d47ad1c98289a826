// The parts of the master that need no running cluster.
#include "master/AdminMail.h"
#include "master/FileSystemMonitor.h"
#include "master/MigrationOutput.h"
#include "master/ScheddLiaison.h"
#include "master/TcpReuse.h"
#include "tests/unit/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace master {
namespace {

// Checks pieces of the master on their own: thresholds, the output of a migration, the tail of a
// file, a switch file and the choice of schedds. Each test feeds small made-up input and compares
// the whole result, often as one text that records a series of calls.
TEST(Threshhold, ActsOnceForEachCrossing)
{
    constexpr long Gigabyte = 1L << 30;
    Threshhold threshhold({4 * Gigabyte, 8 * Gigabyte});
    string crossings;
    // The first 3 is below 4 and gives F. 8 does not exceed the upper limit, so the next 3 is no
    // new crossing; 9 gives R. 4 is not below the lower limit, and only the last 3 gives F again.
    for (const long value : {3, 1, 5, 8, 3, 9, 12, 4, 3})
        crossings += ".FR"[threshhold.check(value * Gigabyte)];
    EXPECT_STREQ(crossings.c_str(), "F....R..F");
}

TEST(MigrationOutput, FindsTheMarkerHoweverTheOutputIsCut)
{
    // Holds false starts of the marker: a lone $, one that breaks off at the line end, and a third
    // $ before the real one, which belongs to the message. Every piece size from 1 up cuts it
    // elsewhere.
    const string text = "cost $5 $$qv_k\n$$$qv_klcr-migrate: done|0|1|-2\n";
    for (int size = 1; size <= text.length(); ++size) {
        MigrationOutput output;
        string messages;
        for (int start = 0; start < text.length(); start += size)
            messages += output.add(text.substr(start, size));
        EXPECT_STREQ((messages + output.finish()).c_str(), "cost $5 $$qv_k\n$") << size;
        EXPECT_EQ(output.numbers(), (std::vector{0, 1, -2})) << size;
    }
}

TEST(MigrationOutput, WithoutAStatusEverythingIsAMessage)
{
    MigrationOutput output;
    // The end could be the start of a marker, so whatever add holds back has to come out of
    // finish.
    const string first = output.add("1|2 $$qv");
    EXPECT_STREQ((first + output.finish()).c_str(), "1|2 $$qv");
    EXPECT_TRUE(output.numbers().empty());
}

TEST(LastLines, AreReadFromTheEnd)
{
    const TemporaryDirectory directory;
    const string longLine = string().append(20'000, 'x') + '\n';
    // A last line without a newline counts as a line, and so does an empty one. The long line
    // makes the search go back 20,000 characters.
    const std::tuple<string, int, string> cases[] = {
        {"a\nb\nc\n", 2, "b\nc\n"},
        {"a\nb\nc", 2, "b\nc"},
        {"a\n", 5, "a\n"},
        {"a\n", 0, ""},
        {"", 1, ""},
        {"a\n" + longLine + "\n", 2, longLine + "\n"},
    };
    for (const auto& [content, lines, tail] : cases)
        EXPECT_STREQ(lastLines(directory.write("log", content), lines).c_str(), tail.c_str());
    EXPECT_TRUE(lastLines(directory / "missing", 3).empty());
}

TEST(TcpReuse, RestoresOnlyWhatItSwitched)
{
    // The middle case matters most: a switch that was on before must stay on after the restore.
    const std::tuple<bool, const char*, const char*> cases[] = {
        {true, "0\n", "1\n"}, {true, "1\n", "1\n"}, {false, "0\n", "0\n"}};
    for (const auto& [allowed, before, meanwhile] : cases) {
        const TemporaryDirectory directory;
        TcpReuse reuse(directory.write("switch", before));
        if (allowed)
            reuse.allow();
        reuse.modifyTCPreuse();
        EXPECT_EQ(directory.read("switch"), meanwhile);
        reuse.restoreTCPreuse();
        EXPECT_EQ(directory.read("switch"), before);
    }
}

TEST(ScheddLiaison, EachAnswerBeginsOnePublicDaemonFurtherOn)
{
    QvMachine machines[4];
    for (int index = 0; index < 4; ++index)
        machines[index].name = string(index);
    machines[1].config.publicSchedd = false;
    ScheddLiaison liaison;
    const auto next = [&] { return std::string(join(liaison.getActivePublicSchedds(), "").c_str()); };
    EXPECT_EQ(next(), "");

    liaison.setActiveSchedds({&machines[0], &machines[1], &machines[2], &machines[3]});
    // Machine 1 is not public, so three names rotate and the fourth answer begins like the first.
    for (const char* expected : {"023", "230", "302", "023", "230"})
        EXPECT_EQ(next(), expected);
    // With fewer schedds than before, the start must still fall within the new list.
    liaison.setActiveSchedds({&machines[0], &machines[2]});
    EXPECT_EQ(next(), "02");
}

} // namespace
} // namespace master
