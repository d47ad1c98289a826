// Lines that callers repeat: one an interval for each key, a few for each kind, and every one counted.
#include "fwork/RepeatedLines.h"

#include "config/Settings.h"
#include "fwork/CommandTable.h"
#include "tests/unit/support/Encoding.h"
#include "thread/Thread.h"
#include "util/UserId.h"

#include <gtest/gtest.h>

namespace {

constexpr long Interval = 100;
constexpr uid_t DaemonUid = 1; // the system's "daemon", whom the test makes an administrator
// A command that no test here adds to its table, so serving it takes the path of an unknown
// request.
constexpr int UnknownCode = 9999;

TEST(RepeatedLines, AKindLogsAFewLinesAnIntervalWhateverItsKeysAndCountsEveryOne)
{
    const struct {
        const char* title;
        // Makes the key from the number of the call: a constant gives one sender, call % 2 two
        // that alternate, call % 7 seven that return in turn, and the number itself a new one each
        // time.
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
            // due gives nothing for a line to hold back, and otherwise how many were held before
            // this one. If the first call is due with 0, the next three are held and the fifth is
            // due with 3, the sum is 1 + 4 = 5, the number of calls.
            if (const std::optional<int> held = lines.due(kind.key(calls++))) {
                ++logged;
                accounted += 1 + *held;
            }
        };
        const long began = Dispatcher::now();
        while (Dispatcher::now() - began < 3 * Interval)
            call();
        // Rounded up, as the time rarely ends on an interval's edge: 300 passed gives 300 / 100 +
        // 1 = 4, so one sender may have logged up to four lines.
        const long intervals = (Dispatcher::now() - began) / Interval + 1;
        EXPECT_GE(logged, kind.mostAnInterval);
        EXPECT_LE(logged, kind.mostAnInterval * intervals);

        // Those held back are reported by the next lines of their keys, or of the kind.
        Thread::sleep(Interval + 10);
        // As many calls as an interval allows lines, so that with two senders both get a line to
        // report what was held for them. After a single call the other's count would still be
        // missing from the sum.
        for (int again = 0; again < kind.mostAnInterval; ++again)
            call();
        EXPECT_EQ(accounted, calls);
    }
}

TEST(RepeatedLines, ALineThatIsDueCarriesItsCountBeforeItsLineEnd)
{
    std::vector<string> printed;
    // The receiver captures nothing, so it reaches the test's vector through a static pointer.
    static std::vector<string>* into = &printed;
    Debug::setReceiver([](DebugFlags, const string& text) { into->push_back(text); }, Debug::Always);
    RepeatedLines lines(Interval);
    // The first of the three is printed and the other two are held, which is the 2 that the line
    // after the pause reports.
    for (int call = 0; call < 3; ++call)
        lines.log(Debug::Always, "alice", "User %s(%d) is not a Corvalle administrator.\n", "alice", 2001);
    // The receiver's mask has only Always, so this line is neither printed nor added to the key's
    // count; otherwise the last line would report 3.
    lines.log(Debug::Daemon, "alice", "Not counted: its flag is off.\n");
    Thread::sleep(Interval + 10);
    lines.log(Debug::Always, "alice", "User %s(%d) is not a Corvalle administrator.\n", "alice", 2001);
    // The receiver is shared by the whole process and points to a local vector, so it is taken
    // away before that vector ends.
    Debug::setReceiver(nullptr, 0);
    ASSERT_EQ(printed.size(), 2);
    EXPECT_EQ(printed[0], "User alice(2001) is not a Corvalle administrator.\n");
    EXPECT_EQ(printed[1], "User alice(2001) is not a Corvalle administrator. Held back since the last such line: 2.\n");
}

TEST(RepeatedLines, UnderTheTransactionTraceARequestsLinesAreAllDueAndADatagramsAreNot)
{
    // Transactions in the mask is what turns the trace on; the receiver itself drops the text, as
    // only the results of due matter here.
    Debug::setReceiver([](DebugFlags, const string&) {}, Debug::Always | Debug::Transactions);
    // The two differ in what they do under the trace: the datagram's is told to hold its lines all
    // the same. Its interval of a second is long enough for the three calls to fall within it.
    RepeatedLines request, datagram(Second, RepeatedLines::Traced::Held);
    for (int call = 0; call < 3; ++call) {
        // An empty optional does not equal 0, so this asks both that the line is due and that none
        // was held before it.
        EXPECT_EQ(request.due("alice"), 0);
        EXPECT_EQ(datagram.due("alice").has_value(), call == 0);
    }
    // Nor has a request a bound.
    RepeatedLines::Share share;
    // Twice the bound goes through one share, and each line must still be due with nothing held.
    for (int line = 0; line < 2 * RepeatedLines::MostLinesOfARequest; ++line)
        EXPECT_EQ(request.due("alice", share), 0);
    Debug::setReceiver(nullptr, 0);
}

// Each of its commands writes its line in another way.
struct WritesALine : InboundTransAction {
    bool accepts(const Caller&) const override { return true; }
    bool do_command() override
    {
        // The command chooses the way: RESDheartbeatCmd writes through failure, whose result
        // becomes that of the transaction, QueryJobsCmd writes under a debug flag, and PingCmd
        // writes directly.
        if (command() == RESDheartbeatCmd)
            return failure("Failed for %s.\n", peerName());
        if (command() == QueryJobsCmd)
            dprintfx(Debug::Progress, "Traced a step for %s.\n", peerName());
        else
            dprintfx(Debug::Always, "Written directly for %s.\n", peerName());
        return true;
    }
};

// For daemons only: a user is refused, and the refusal has a holder of its own.
struct ForDaemons : InboundTransAction {
    // accepts is left as the base class has it, which turns away the plain user and the
    // administrator alike; both refusals are expected below.
    bool do_command() override { return true; }
};

TEST(RepeatedLines, EveryLineOfAThreadThatServesAUserIsHeldWhicheverFunctionWritesItAndAnAdministratorsAreNot)
{
    // Administrators are listed by name, so without a name for this user id the administrator's
    // rows would test nothing.
    ASSERT_FALSE(userName(DaemonUid).empty());
    // Settings are installed for the whole process, so the earlier ones are kept and put back once
    // the requests are served.
    const Settings before = settings();
    Settings administered = before;
    administered.administrators = {userName(DaemonUid)};
    Settings::install(administered);
    // Static so that a receiver without captures can reach it, and cleared because it outlives a
    // run of the test.
    static std::vector<string> printed;
    printed.clear();
    // Without Progress in the mask the line of QueryJobsCmd would not be printed, and its row
    // would count nothing.
    Debug::setReceiver([](DebugFlags, const string& text) { printed.push_back(text); },
                       Debug::Always | Debug::Progress);
    CommandTable commands;
    for (const AllCommands code : {PingCmd, RESDheartbeatCmd, QueryJobsCmd})
        commands.add<WritesALine>(code, "WritesALine");
    commands.add<ForDaemons>(ControlCmd, "ForDaemons");
    // The lines are told apart by their text alone, so rows that write the same words need
    // different machines: "Failed for" is expected from n1, head and rm, once each.
    const Ref<Machine> node = Machine::detached("n1.corval.test"), head = Machine::detached("head.corval.test"),
                       manager = Machine::detached("rm.corval.test");
    // The heartbeat is a caller with no user id that came as a datagram; its lines are expected in
    // full, as those of root and the administrator are.
    const Caller alice{2001}, root{RootUid}, administrator{DaemonUid},
        heartbeat{.uid = {}, .listener = 0, .datagram = true};
    const struct {
        const char* title;
        int code;
        const Caller& caller;
        Machine& machine;
        // The start of the expected line, without its line end, so that it matches with or without
        // a count of held lines after it. No two rows may have the same.
        string line;
        bool held;
    } kinds[] = {
        {"a line written directly", PingCmd, alice, *node, "Written directly for n1.corval.test.", true},
        {"a failure", RESDheartbeatCmd, alice, *node, "Failed for n1.corval.test.", true},
        {"a line under a debug flag", QueryJobsCmd, alice, *node, "Traced a step for n1.corval.test.", true},
        {"a refusal, which has a holder of its own", ControlCmd, alice, *node,
         formatted("%s: Refused ControlCmd from user 2001 on n1.corval.test.", dprintf_command()), true},
        {"an unknown request, which has a holder of its own", UnknownCode, alice, *node,
         formatted("%s: Unknown or cut request (command %d) from n1.corval.test.", dprintf_command(), UnknownCode),
         true},
        {"a daemon's line", PingCmd, root, *head, "Written directly for head.corval.test.", false},
        {"an administrator's line", RESDheartbeatCmd, administrator, *head, "Failed for head.corval.test.", false},
        {"an administrator's refusal", ControlCmd, administrator, *head,
         formatted("%s: Refused ControlCmd from user %u on head.corval.test.", dprintf_command(), DaemonUid), false},
        {"an administrator's unknown request", UnknownCode, administrator, *manager,
         formatted("%s: Unknown or cut request (command %d) from rm.corval.test.", dprintf_command(), UnknownCode),
         false},
        {"a datagram's line", RESDheartbeatCmd, heartbeat, *manager, "Failed for rm.corval.test.", false},
        {"a datagram's unknown request", UnknownCode, heartbeat, *head,
         formatted("%s: Unknown or cut request (command %d) from head.corval.test.", dprintf_command(), UnknownCode),
         false},
    };
    std::vector<int> calls(std::size(kinds));
    // Serves one request of each row in turn, so held and unheld callers are mixed on the same
    // thread and a hold that outlasted its request would show in the next row.
    const auto serveAll = [&] {
        for (size_t kind = 0; kind < std::size(kinds); ++kind) {
            datum bytes = encoded(kinds[kind].code, RouteFlag());
            QvStream request(bytes);
            commands.serveRequest(request, kinds[kind].machine, kinds[kind].caller);
            ++calls[kind];
        }
    };
    const long began = Dispatcher::now();
    // Half a second more than the hold's interval, so that a second line of each held row falls
    // due while the requests still come.
    while (Dispatcher::now() - began < Second + Second / 2)
        serveAll();
    // Rounded up: 1500 passed gives 1500 / 1000 + 1 = 2. The round after the pause adds one more
    // line, hence the bound of seconds + 1 below.
    const long seconds = (Dispatcher::now() - began) / Second + 1;
    // Those held back are reported by the next line of their caller, a second on.
    Thread::sleep(Second + 10);
    serveAll();
    Debug::setReceiver(nullptr, 0);
    Settings::install(before);

    const std::string_view heldBack = " Held back since the last such line: ";
    for (size_t kind = 0; kind < std::size(kinds); ++kind) {
        SCOPED_TRACE(kinds[kind].title);
        int lines = 0, accounted = 0;
        for (const string& text : printed) {
            if (!text.starts_with(kinds[kind].line))
                continue;
            // A line without the suffix makes this negative, and then it stands for itself alone.
            const int count = text.find(heldBack);
            ++lines;
            // The count follows the suffix, and atoi stops at the full stop after it: "Held back
            // since the last such line: 41." adds 1 + 41 = 42 requests.
            accounted += 1 + (count < 0 ? 0 : atoi(text.c_str() + count + heldBack.length()));
        }
        // Holds for every row: whether printed or held, each request's line is accounted for
        // exactly once.
        EXPECT_EQ(accounted, calls[kind]);
        if (kinds[kind].held) {
            EXPECT_GE(lines, 2);
            EXPECT_LE(lines, seconds + 1);
        } else {
            // As many lines as requests, so nothing was held; with the sum above equal too, none
            // of them carries a count.
            EXPECT_EQ(lines, calls[kind]);
        }
    }
}

// Writes a line of one kind for each id that the request names, as a query of unknown ids does.
struct WritesALineAnId : InboundTransAction {
    bool accepts(const Caller&) const override { return true; }
    bool do_command() override
    {
        int ids = 0;
        // Reads the number that the test encodes after the request's header; it decides how many
        // lines this one request tries to write.
        stream->get(ids);
        for (int id = 1; id <= ids; ++id)
            dprintfx(Debug::Always, "Job %s.%d does not exist\n", peerName(), id);
        return true;
    }
};

TEST(RepeatedLines, ARequestWritesEachKindOfItsLinesUpToABoundAndTheHoldCountsRequests)
{
    static std::vector<string> printed;
    printed.clear();
    Debug::setReceiver([](DebugFlags, const string& text) { printed.push_back(text); }, Debug::Always);
    CommandTable commands;
    commands.add<WritesALineAnId>(QueryJobsCmd, "WritesALineAnId");
    // Two different users, since a hold belongs to the caller: with one user for both rows, the
    // flood of ten thousand would use up the bound of the three.
    const Caller alice{2001}, bob{2002}, root{RootUid};
    const struct {
        const char* title;
        const Caller& caller;
        Ref<Machine> machine;
        int ids;
        int mostOfARequest;
    } kinds[] = {
        {"three ids of a user", alice, Machine::detached("n1.corval.test"), 3, 3},
        {"ten thousand of a user", bob, Machine::detached("n2.corval.test"), 10000, RepeatedLines::MostLinesOfARequest},
        {"three ids of root", root, Machine::detached("head.corval.test"), 3, 3},
        {"ten thousand of root", root, Machine::detached("rm.corval.test"), 10000, 10000},
    };
    // Gives the lines printed for a row's machine, and the lines that they account for, held ones
    // included.
    const auto linesOf = [&](const auto& kind) {
        int lines = 0, accounted = 0;
        const string line = formatted("Job %s.", kind.machine->name.c_str());
        const std::string_view heldBack = " Held back since the last such line: ";
        for (const string& text : printed) {
            if (!text.starts_with(line))
                continue;
            const int count = text.find(heldBack);
            ++lines;
            accounted += 1 + (count < 0 ? 0 : atoi(text.c_str() + count + heldBack.length()));
        }
        return std::pair(lines, accounted);
    };
    // For each row, the lines that its requests would have written had nothing been held.
    std::vector<long> caused(std::size(kinds));
    const auto serve = [&](size_t kind) {
        datum bytes = encoded(QueryJobsCmd, RouteFlag(), kinds[kind].ids);
        QvStream request(bytes);
        commands.serveRequest(request, *kinds[kind].machine, kinds[kind].caller);
        caused[kind] += kinds[kind].ids;
    };

    // The first request of each writes all its lines, or as many as a request may, in order.
    for (size_t kind = 0; kind < std::size(kinds); ++kind) {
        SCOPED_TRACE(kinds[kind].title);
        const size_t before = printed.size();
        serve(kind);
        // Nothing was held before a row's first request, so it prints up to its full bound: 3 of 3
        // for alice, MostLinesOfARequest of 10000 for bob, and all 10000 for root.
        ASSERT_EQ(printed.size() - before, kinds[kind].mostOfARequest);
        EXPECT_EQ(printed[before], formatted("Job %s.1 does not exist\n", kinds[kind].machine->name.c_str()));
        // The last line printed has the id of the bound, so it is the first lines that are kept
        // and the later ones that are held; it carries no count either.
        EXPECT_EQ(printed.back(), formatted("Job %s.%d does not exist\n", kinds[kind].machine->name.c_str(),
                                            kinds[kind].mostOfARequest));
    }
    // Within the connection's hold of the same request, the transaction's hold is that one: the lines that the
    // connection writes after it count in the same bound.
    {
        const Ref<Machine> node = Machine::detached("n3.corval.test");
        // Stays in force for the whole block, around the hold that serveRequest makes for the same
        // caller on this thread.
        CallerLines connection(alice, *node);
        // One line short of the bound. Of the two that the loop then writes, the first fills the
        // bound and the second is held, so the count for n3 is the bound itself.
        datum bytes = encoded(QueryJobsCmd, RouteFlag(), RepeatedLines::MostLinesOfARequest - 1);
        QvStream request(bytes);
        commands.serveRequest(request, *node, alice);
        for (int id = RepeatedLines::MostLinesOfARequest; id <= RepeatedLines::MostLinesOfARequest + 1; ++id)
            dprintfx(Debug::Always, "Job %s.%d does not exist\n", node->name.c_str(), id);
        EXPECT_EQ(std::ranges::count_if(printed, [](const string& text) { return text.starts_with("Job n3."); }),
                  RepeatedLines::MostLinesOfARequest);
    }

    // A flood of them writes one request's lines a second. The next line of the kind counts all that were held
    // back, but those of the last request beyond the bound, which no line has followed.
    const long began = Dispatcher::now();
    // Each turn serves one request of every row, so alice and bob flood at the same time, with
    // root's unheld lines in between.
    while (Dispatcher::now() - began < Second + Second / 2)
        for (size_t kind = 0; kind < std::size(kinds); ++kind)
            serve(kind);
    const long seconds = (Dispatcher::now() - began) / Second + 1;
    Thread::sleep(Second + 10);
    for (size_t kind = 0; kind < std::size(kinds); ++kind)
        serve(kind);
    Debug::setReceiver(nullptr, 0);
    // Starts at 1 for alice's line on n3 that was held above. Her hold spans machines, so her next
    // printed line, on n1, reports it, although no request of her row caused it.
    long usersCaused = 1, usersAccounted = 0; // the connection's line beyond the bound, above, among them
    for (size_t kind = 0; kind < std::size(kinds); ++kind) {
        SCOPED_TRACE(kinds[kind].title);
        const auto [lines, accounted] = linesOf(kinds[kind]);
        // caller is a reference, so comparing addresses tells whether the row is root's; all of
        // its lines must have been printed.
        if (&kinds[kind].caller == &root) {
            EXPECT_EQ(lines, caused[kind]);
            continue;
        }
        // At least the first request and the one after the pause wrote as many lines as a request
        // may.
        EXPECT_GE(lines, 2 * kinds[kind].mostOfARequest);
        EXPECT_LE(lines, (seconds + 1) * kinds[kind].mostOfARequest);
        // Leaves out what the last request held beyond its bound, as no later line reports it:
        // 10000 - MostLinesOfARequest for bob, and 3 - 3 = 0 for alice.
        usersCaused += caused[kind] - (kinds[kind].ids - kinds[kind].mostOfARequest);
        usersAccounted += accounted;
    }
    // Compared as a sum over both users, once the loop has added up their rows.
    EXPECT_EQ(usersAccounted, usersCaused);
}

} // namespace
