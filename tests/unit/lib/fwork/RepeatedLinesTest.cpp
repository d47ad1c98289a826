// Lines that callers repeat: one an interval for each key, a few for each kind, and every one counted.
#include "fwork/RepeatedLines.h"

#include "thread/Thread.h"

#include <gtest/gtest.h>

namespace {

constexpr long Interval = 100;

TEST(RepeatedLines, AKindLogsAFewLinesAnIntervalWhateverItsKeysAndCountsEveryOne)
{
    const struct {
        const char* title;
        string (*key)(int call);
        int mostAnInterval;
    } kinds[] = {
        {"one sender", [](int) { return string("alice 127.0.0.1"); }, 1},
        {"two senders", [](int call) { return string(call % 2 ? "alice" : "bob"); }, 2},
        {"a new sender each time", [](int call) { return string(call); }, RepeatedLines::MostLinesAnInterval},
        {"senders that come back", [](int call) { return string(call % 7); }, RepeatedLines::MostLinesAnInterval},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.title);
        RepeatedLines lines(Interval);
        int calls = 0, logged = 0, accounted = 0;
        const auto call = [&] {
            if (const std::optional<int> held = lines.due(kind.key(calls++))) {
                ++logged;
                accounted += 1 + *held;
            }
        };
        const long began = Dispatcher::now();
        while (Dispatcher::now() - began < 3 * Interval)
            call();
        const long intervals = (Dispatcher::now() - began) / Interval + 1;
        EXPECT_GE(logged, kind.mostAnInterval);
        EXPECT_LE(logged, kind.mostAnInterval * intervals);

        // Those held back are reported by the next lines of their keys, or of the kind.
        Thread::sleep(Interval + 10);
        for (int again = 0; again < kind.mostAnInterval; ++again)
            call();
        EXPECT_EQ(accounted, calls);
    }
}

TEST(RepeatedLines, ALineThatIsDueCarriesItsCountBeforeItsLineEnd)
{
    std::vector<string> printed;
    static std::vector<string>* into = &printed;
    Debug::setReceiver([](DebugFlags, const string& text) { into->push_back(text); }, Debug::Always);
    RepeatedLines lines(Interval);
    for (int call = 0; call < 3; ++call)
        lines.log(Debug::Always, "alice", "User %s(%d) is not a Corvalle administrator.\n", "alice", 2001);
    lines.log(Debug::Daemon, "alice", "Not counted: its flag is off.\n");
    Thread::sleep(Interval + 10);
    lines.log(Debug::Always, "alice", "User %s(%d) is not a Corvalle administrator.\n", "alice", 2001);
    Debug::setReceiver(nullptr, 0);
    ASSERT_EQ(printed.size(), 2);
    EXPECT_EQ(printed[0], "User alice(2001) is not a Corvalle administrator.\n");
    EXPECT_EQ(printed[1], "User alice(2001) is not a Corvalle administrator. Held back since the last such line: 2.\n");
}

TEST(RepeatedLines, UnderTheTransactionTraceARequestsLinesAreAllDueAndADatagramsAreNot)
{
    Debug::setReceiver([](DebugFlags, const string&) {}, Debug::Always | Debug::Transactions);
    RepeatedLines request, datagram(Second, RepeatedLines::Traced::Held);
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(request.due("alice"), 0);
        EXPECT_EQ(datagram.due("alice").has_value(), call == 0);
    }
    Debug::setReceiver(nullptr, 0);
}

} // namespace
