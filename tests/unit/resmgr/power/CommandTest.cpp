// Reading the power command's answers, and what is never given to it.
#include "resmgr/power/PowerCommand.h"
#include "tests/unit/resmgr/power/FakePowerCommand.h"
#include "tests/unit/support/Printed.h"

#include <gmock/gmock.h>

using namespace resmgr;
using testing::ElementsAre;
using testing::Pair;

namespace {

// The command is given, and answers with, the part before the first dot: n1 and n2. The results
// are keyed by the full names used here.
const Strings Nodes{"n1.example.org", "n2.example.org"};

TEST(PowerCommand, AnswersAreMatchedByShortNameLineByLine)
{
    // The line without a colon and the one for the unknown n9 are passed over. From " n2.other :
    // Error: dead" the name is cut at its dot to n2, and the text after the first colon is trimmed
    // but keeps its own colon. The messages come out by name, not in the order of the lines.
    const PowerResult result = parseCmdResult(Nodes, "starting\n n2.other : Error: dead\nn9: Error\nn1: ok", true);
    EXPECT_FALSE(result.zanvil_failed);
    EXPECT_THAT(result.messages, ElementsAre(Pair("n1.example.org", "ok"), Pair("n2.example.org", "Error: dead")));
}

TEST(PowerCommand, AFailureThatNamesNoNodeFirstIsAFailureOfTheWhole)
{
    // With the last argument true, the first line must name a known node, or the entire output
    // becomes the failure text. In the third case the later line for n1 does not rescue it, and
    // "n" is no match for n1 or n2.
    for (const char* output : {"", "no colon", "zanvil: cannot connect\nn1: Error", "n: Error"})
        EXPECT_EQ(parseCmdResult(Nodes, output, true).zanvil_failed, string(output));
    // The same kind of output is no failure when the last argument is false: a warning may then
    // come before the answers.
    EXPECT_FALSE(parseCmdResult(Nodes, "zanvil: warning\nn1: on", false).zanvil_failed);
}

TEST(PowerCommand, MustBeNewerThanTheLastThatCouldNotSuspend)
{
    // The border lies between 2.7.0 and 2.7.1, and a suffix such as -beta does not matter. A bare
    // number without the program's name in front is refused, however high.
    for (const char* line : {"zanvil 2.7.1", "zanvil 2.8.0-beta", "zanvil 3.0.0"})
        EXPECT_TRUE(isRecentVersion(line)) << line;
    for (const char* line : {"zanvil 2.7.0", "zanvil 1.9.9", "3.0.0", ""})
        EXPECT_FALSE(isRecentVersion(line)) << line;
}

TEST(PowerCommand, IsNotRunForANameThatCouldMeanMore)
{
    // The names end up in a shell command line as a list joined by commas. There -o would be an
    // option, a semicolon would start another command, a comma would make two nodes of one, and a
    // blank would end the argument. One such name refuses the whole call, the good n2 included.
    for (const char* name : {"-o", "n1;reboot", "n1,n2", "n 1"}) {
        const PowerResult result = PowerCommand().ChangePowerState({"n2", name}, POWER_SUSPEND);
        EXPECT_TRUE(result.zanvil_failed.value_or("").contains("cannot be given to")) << name;
    }
}

// An empty text would read as success.
TEST(PowerCommand, ACommandThatFailsWithoutAWordIsGivenOne)
{
    const TemporaryDirectory directory;
    const string searchPath = getenv("PATH");
    // The search path is replaced, not extended, so no installed zanvil can answer in place of the
    // script, and in the last case none is found at all. The scripts manage with the shell's
    // built-in commands.
    setenv("PATH", directory.path().c_str(), true);
    for (const auto& [script, text] : {std::pair{"exit 3", "zanvil failed with exit status 3"},
                                       {"kill -9 $$", "zanvil failed with signal 9"},
                                       {nullptr, "Cannot run zanvil: No such file or directory"}}) {
        if (script)
            directory.write("zanvil", formatted("#!/bin/sh\n%s\n", script), 0700);
        const PowerCommand command;
        EXPECT_EQ(command.ChangePowerState(Nodes, POWER_WAKE).zanvil_failed, string(text)) << text;
        EXPECT_EQ(command.GetPowerState(Nodes, "test").zanvil_failed, string(text)) << text;
        // Each case must start without a script, or the last one would run the script of the case
        // before.
        std::filesystem::remove((directory / "zanvil").c_str());
    }
    setenv("PATH", searchPath.c_str(), true);
}

// The command line is composed, and traced, before the operation that runs it begins.
TEST(PowerCommand, TracesTheCommandLineBeforeItsOperation)
{
    const FakePowerCommand command("exit 0");
    // Takes no more lines than there are, so that a short trace fails the comparison instead of
    // being read past its end.
    const auto beginningOf = [](const std::vector<std::string>& trace, size_t lines) {
        return std::vector(trace.begin(), trace.begin() + std::min(lines, trace.size()));
    };
    const auto query = callsLoggedBy(Debug::Progress, [] { PowerCommand().GetPowerState(Nodes, "initPowerStates"); });
    EXPECT_THAT(
        beginningOf(query, 2),
        ElementsAre("initPowerStates: Energy: command line = zanvil n1,n2 state -w 120.\n", "GetPowerState: Enter\n"));
    const auto wake = callsLoggedBy(Debug::Progress, [] { PowerCommand().ChangePowerState(Nodes, POWER_WAKE); });
    EXPECT_THAT(beginningOf(wake, 3),
                ElementsAre("The nodes will be resumed from S3: n1,n2\n",
                            "Energy: command line is zanvil n1,n2 wake -w 120 2>&1\n", "ChangePowerState: Enter(1)\n"));
}

TEST(PowerCommand, AListTooLongForOneCommandIsSplitAndEachPartHasItsOwnOutcome)
{
    const TemporaryDirectory directory;
    // Succeeds only for the part whose list begins with "first". Any other part gets an answer
    // that names no node and exit status 1, hence a failure of that whole part.
    directory.write("zanvil", "#!/bin/sh\ncase $1 in first,*) exit;; esac\necho no answer; exit 1\n", 0700);
    const string searchPath = getenv("PATH");
    setenv("PATH", directory.path().c_str(), true);
    Strings nodes{"first"};
    // Each name has 18 characters and a comma, about 190,000 in all, which is more than the 128
    // KiB that Linux allows for a single argument.
    for (int number = 0; number < 10'000; ++number)
        nodes.push_back(formatted("compute-node-%05d", number));
    const PowerResult result = PowerCommand().ChangePowerState(nodes, POWER_SUSPEND);
    setenv("PATH", searchPath.c_str(), true);

    // One part succeeded, so the call as a whole has not failed. The second node travelled with
    // the first and has no message; the last node was in a failed part and is given that part's
    // text as its own error.
    EXPECT_FALSE(result.zanvil_failed);
    EXPECT_FALSE(result.messages.contains(nodes[1]));
    EXPECT_THAT(result.messages, testing::Contains(Pair(nodes.back(), "Error: no answer")));
}

} // namespace
