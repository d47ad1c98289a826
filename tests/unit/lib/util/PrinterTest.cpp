// Printers, their buffer, and log files.
#include "tests/unit/support/TemporaryDirectory.h"
#include "util/LogFile.h"
#include "util/Text.h"

#include <gmock/gmock.h>
#include <thread>
#include <unistd.h>

namespace {

// Checks where printed texts end up: in the log file, in a buffer until it is dumped, in an echo,
// or nowhere. Each test makes a log in a temporary directory of its own, usually installs a
// printer as the process-wide default that dprintfx uses, and reads the files back. TearDown
// removes that default, so no later test prints through it.
class Printing : public testing::Test {
protected:
    void TearDown() override { Printer::setDefPrinter(nullptr); }

    Ref<LogFile> log(long sizeLimit = 0, string saveDirectory = {}) const
    {
        return makeRef<LogFile>(LogFile::Settings{directory / "log", sizeLimit, false, saveDirectory, geteuid()});
    }

    TemporaryDirectory directory;
};

TEST_F(Printing, FlagsSendEachTextToFileOrBufferOrNowhere)
{
    // Flags after the comma go to the buffer, those before it to the file. -D_LOCKS takes back
    // d_locks, so a Locks text goes nowhere and its arguments are not even evaluated.
    const auto printer =
        makeRef<Printer>(log(), PrintFlags::parse("d_locks 0x400 -D_LOCKS, D_THREADS"), Printer::Plain, 12);
    Printer::setDefPrinter(printer);
    EXPECT_EQ(printer->dumpLogsToFile(), Printer::BufferEmpty);
    int evaluated = 0;
    dprintfx(Debug::Locks, "%d\n", ++evaluated);
    // The percent sign in the argument must come out as it is, not be formatted a second time.
    dprintfx(Debug::Routing, "%s\n", "file %d");
    dprintfx(Debug::Threads, "one\n");
    dprintfx(Debug::Threads, "two\n");
    EXPECT_EQ(evaluated, 0);
    EXPECT_EQ(directory.read("log"), "file %d\n");

    EXPECT_EQ(printer->dumpLogsToFile(), Printer::Dumped);
    EXPECT_THAT(directory.read("log"), testing::HasSubstr("=\none\ntwo\n="));
    EXPECT_EQ(Printer(log()).dumpLogsToFile(), Printer::BufferDisabled);
}

TEST_F(Printing, AnEchoTakesTheLinesOfItsFlagsUntilItIsCleared)
{
    const auto printer = makeRef<Printer>(log(), PrintFlags::parse("D_PROGRESS"), Printer::Timestamped);
    const auto terminal = makeRef<LogFile>(LogFile::Settings{directory / "terminal", 0, false, {}, geteuid()});
    printer->setEcho(makeRef<Printer>(terminal, PrintFlags{Debug::Always}));
    Printer::setDefPrinter(printer);
    dprintfx(Debug::Always, "refused\n");
    dprintfx(Debug::Progress, "traced\n");
    printer->setEcho(nullptr);
    dprintfx(Debug::Always, "later\n");
    EXPECT_EQ(directory.read("terminal"), "refused\n");
    // The log has all three lines; the echo got only the one whose flag it has, and nothing after
    // it was cleared.
    EXPECT_EQ(linesOf(directory.read("log")).size(), 3u);
}

TEST_F(Printing, AFullDiskIsAFailure)
{
    FILE* const full = fopen("/dev/full", "w");
    // Four characters would fit in the stream's buffer, so the error shows only if the printer
    // flushes. The parentheses keep the macro of that name out.
    EXPECT_LT((PrinterToFile(full, "full").dprintfx)("text"), 0);
    fclose(full);
}

TEST_F(Printing, AFullLogMakesWayOnceEvenWhenTwoShareIt)
{
    const Ref<LogFile> first = log(8), second = log(8);
    (first->dprintfx)("12345678\n");
    (second->dprintfx)("a\n");
    (first->dprintfx)("b\n");
    // The 9 bytes exceed the limit of 8, so the second log's text moves them away. The first must
    // then write to the new file instead of moving it again.
    EXPECT_EQ(directory.read("log.old"), "12345678\n");
    EXPECT_EQ(directory.read("log"), "a\nb\n");
}

TEST_F(Printing, SavedLogsHoldEveryLineWhole)
{
    Printer::setDefPrinter(makeRef<Printer>(log(4000, directory.path())));
    {
        std::vector<std::jthread> threads;
        for (int count = 0; count < 4; ++count)
            threads.emplace_back([] {
                for (int line = 0; line < 500; ++line)
                    dprintfx(Debug::Always, "a whole line\n");
            });
    }
    long lines = 0;
    for (const auto& file : std::filesystem::directory_iterator(directory.path().c_str())) {
        // A file may pass its limit of 4000 by a little, but not grow on.
        EXPECT_LT(file.file_size(), 4100);
        lines += std::ranges::count(linesOf(*readFile(file.path().c_str())), "a whole line");
    }
    EXPECT_EQ(lines, 2000);
}

} // namespace
