// Requests, identity, retries, reconfiguration and shutdown, against real daemons in a private root and network.
#include "fwork/Channel.h"
#include "fwork/Listener.h"
#include "fwork/RepeatedLines.h"
#include "stream/Identity.h"
#include "tests/unit/lib/process/SampleProtocol.h"
#include "thread/Process.h"
#include "util/Files.h"
#include "util/UserId.h"

#include <csignal>
#include <filesystem>
#include <gmock/gmock.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace sample {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// Starts sample daemons as child processes, talks to them over real sockets, and judges them by
// their replies, journal, logs and exit statuses. The suite first moves into mount and network
// namespaces of its own, so that fixed ports, /run and /etc can be used without touching the host.
// A test then begins with fresh logs, a fresh configuration and a manager that accepts
// connections; some add a relay, which passes entries on to the manager's journal. Where no reply
// tells that the work is done, the tests poll with eventually.
constexpr uid_t Nobody = 65534;
constexpr long Patience = 30 * Second;
const Destination Manager = Destination::resourceManager("127.0.0.1");
const Destination Relayer = Destination::regionManager("127.0.0.1");

// Tries the condition about every 10 ms until it holds or 30 s have passed. The condition may run
// many times, so its side effects must bear repeating.
template <class Condition>
bool eventually(Condition holds)
{
    for (const long deadline = Dispatcher::now() + Patience; Dispatcher::now() < deadline; Thread::sleep(10))
        if (holds())
            return true;
    return false;
}

// The order matters. The namespaces come first, then private propagation, so that later mounts do
// not spread to the host. The tmpfs on /run must exist before it can hold the overlay's
// directories, and writes to /etc then land in /run/upper. A new network namespace starts with its
// loopback down, hence the ioctl.
bool enterPrivateRoot()
{
    ifreq loopback{};
    strcpy(loopback.ifr_name, "lo");
    loopback.ifr_flags = IFF_UP;
    return unshare(CLONE_NEWNS | CLONE_NEWNET) == 0 && mount("", "/", "", MS_REC | MS_PRIVATE, "") == 0 &&
           mount("tmpfs", "/run", "tmpfs", 0, "") == 0 && mkdir("/run/upper", 0755) == 0 &&
           mkdir("/run/work", 0755) == 0 &&
           mount("overlay", "/etc", "overlay", 0, "lowerdir=/etc,upperdir=/run/upper,workdir=/run/work") == 0 &&
           ioctl(FileDesc(socket(AF_INET, SOCK_DGRAM, 0)).fd(), SIOCSIFFLAGS, &loopback) == 0;
}

// The first file only names the user and the second file, where the settings are. The extra lines
// come last, so a test can append a setting or a faulty line.
void configure(const string& more = {}, const string& comm = "/run")
{
    writeFile("/etc/Corval.cfg", "CorvalUserid = root\nCorvalConfig = /run/config\n", 0644);
    writeFile("/run/config", "LOG = /run\nCOMM = " + comm + "\nRESOURCE_MGR_LIST = 127.0.0.1 127.0.0.2\n" + more, 0644);
}

std::string logOf(const char* daemon)
{
    return readFile(string("/run/") + daemon).value_or("").c_str();
}

// A connection that the kernel books to that user.
QvSocket connectedAs(uid_t user)
{
    // Must be in force when the socket is created, as that is when the kernel notes its owner.
    const EffectiveUser acting(user);
    const Address address = Manager.addresses().front();
    QvSocket caller(FileDesc(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)));
    EXPECT_EQ(connect(caller.fd(), address.get(), address.length()), 0);
    return caller;
}

Channel channelOf(uid_t user, const string& speaksFor = localHostName())
{
    return {connectedAs(user), Manager, speaksFor};
}

// Sends the values and reads the reply as one exchange. The result is empty if any part of it
// fails, which is how a refusal shows to the caller.
template <class Reply, class... Values>
std::optional<Reply> ask(Channel& channel, int command, const Values&... values)
{
    Reply reply{};
    const auto talk = [&](QvStream& stream) { return stream.sendRecord(values...) && stream.receiveRecord(reply); };
    return channel.call(command, talk) ? std::optional(reply) : std::nullopt;
}

template <class Reply, class... Values>
std::optional<Reply> ask(const Destination& daemon, int command, const Values&... values)
{
    Channel channel(daemon);
    return ask<Reply>(channel, command, values...);
}

// A question that fails also gives an empty list, so an empty journal alone does not prove that
// the manager still answers.
Strings journal()
{
    return ask<Strings>(Manager, ReadJournal).value_or(Strings());
}

bool isClosedByPeer(QvSocket& socket)
{
    char bytes[256];
    socket.timeout_interval = Patience;
    // Drains what the peer sent before it closed. The loop also ends when the timeout passes, so
    // the closing is asked for separately.
    while (socket.read(bytes, sizeof bytes) > 0) {
    }
    return socket.peerHasClosed();
}

class DaemonTest : public testing::Test {
protected:
    // The flag outlives the suite's set-up, so that a repeated run in the same process does not
    // enter a second root.
    static void SetUpTestSuite() { isPrivate = isPrivate || enterPrivateRoot(); }

    void SetUp() override
    {
        if (geteuid() != RootUid)
            GTEST_SKIP() << "The private root needs root.";
        ASSERT_TRUE(isPrivate) << errorText(errno);
        // Logs of earlier tests would otherwise satisfy or spoil the searches in this one's.
        unlink("/run/manager");
        unlink("/run/relay");
        configure();
        start(manager);
    }

    // A sanitizer's report shows in the exit status.
    void TearDown() override
    {
        // The relay stops first, because it delivers its queue while shutting down and needs the
        // manager for that. The check for running daemons covers skipped tests and those that
        // stopped one themselves.
        for (Process* const daemon : {&relayer, &manager})
            if (daemon->running())
                stop(*daemon);
    }

    static string program()
    {
        return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "sample_daemon").c_str();
    }

    // With a limit, the daemon cannot raise its descriptors above it.
    void start(Process& daemon, std::optional<int> descriptors = std::nullopt)
    {
        // The role follows from which member is passed. A start with a descriptor limit uses the
        // manager's option, so the limit is of use for the manager alone.
        const bool relays = &daemon == &relayer;
        ProcessArgs command = ProcessArgs::of({program(), relays ? "-r" : "-f"});
        if (descriptors)
            command = ProcessArgs::of({"/usr/bin/prlimit", formatted("--nofile=%d", *descriptors), program(), "-f"});
        command.environment = Strings{"TSAN_OPTIONS=halt_on_error=1"};
        ASSERT_TRUE(daemon.spawn(command));
        // A started process may not listen yet; the test goes on only once a connection succeeds.
        ASSERT_TRUE(eventually([&] { return bool(Channel(relays ? Relayer : Manager)); }));
    }

    static void stop(Process& daemon)
    {
        daemon.kill(SIGTERM);
        EXPECT_EQ(daemon.wait(), 0);
    }

    // SIGSTOP takes effect some time after kill returns, so this waits for the stop itself. The
    // kernel still completes connections to the frozen daemon's listening socket.
    static void freeze(Process& daemon)
    {
        siginfo_t stopped{};
        daemon.kill(SIGSTOP);
        ASSERT_EQ(waitid(P_PID, daemon.pid(), &stopped, WSTOPPED), 0);
    }

    // The reply confirms that the relay has taken the entry, not that it has delivered it.
    static void relay(int retries, const char* entry) { ASSERT_TRUE(ask<int>(Relayer, Relay, retries, entry)); }

    // Linux shows one directory for each thread of a process under /proc/<pid>/task.
    int threadCount() const
    {
        const std::filesystem::directory_iterator threads(formatted("/proc/%d/task", manager.pid()).c_str());
        return static_cast<int>(std::distance(threads, {}));
    }

    static inline bool isPrivate = false;
    Process manager, relayer;
};

TEST_F(DaemonTest, OneConnectionCarriesRequestsWithAndWithoutReplies)
{
    for (const Destination& destination : {Manager, Destination::onPath(QV_XactResd, "/run/socket")}) {
        // The second round, over the local socket, finds the 200 entries of the first, so the
        // expectation starts from the present journal.
        Strings expected = journal();
        Channel channel(destination);
        for (int number = 0; number < 200; ++number) {
            expected.emplace_back(number);
            // The surplus at the end of a record is skipped.
            ASSERT_TRUE(channel.execute(*notice(Note, 0, expected.back(), number)));
        }
        // Asked on the same connection, so the notes before it have been dealt with by the time
        // the answer comes.
        EXPECT_EQ(ask<Strings>(channel, ReadJournal), expected);
        EXPECT_EQ(ask<View>(channel, WhoAmI)->uid, RootUid);
        ASSERT_TRUE(QvStream(channel.socket()).sendRecord(EOCMD));
        EXPECT_TRUE(isClosedByPeer(channel.socket()));
    }
    // Nothing but the line that a daemon logs as it starts.
    const std::string log = logOf("manager");
    EXPECT_THAT(log, HasSubstr(": Runs with at most "));
    EXPECT_EQ(log.substr(log.find('\n') + 1), "");
}

TEST_F(DaemonTest, OnlyADaemonIsBelievedAndObeyed)
{
    Channel root = channelOf(RootUid, "far.example");
    EXPECT_EQ(ask<View>(root, WhoAmI)->machine, "far.example");

    Channel user = channelOf(Nobody, "far.example");
    const std::optional<View> view = ask<View>(user, WhoAmI);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->uid, Nobody);
    // Root may speak for another machine; for anyone else the claimed name is replaced by that of
    // the local host.
    EXPECT_EQ(view->machine, localHostName());
    EXPECT_FALSE(ask<int>(user, Confirm, "forged"));
    EXPECT_TRUE(journal().empty());
    // The sample's Confirm request appears in the log under the name KillJobCmd, and Note as
    // AcctEventCmd.
    EXPECT_THAT(logOf("manager"), HasSubstr("Refused KillJobCmd from user 65534"));
}

// The kernel shows a socket that is closed as root's.
TEST_F(DaemonTest, ACallerThatSendsBlindlyAndLeavesIsNotTakenForRoot)
{
    // Holds the manager back until the caller has closed its socket, so that it meets the
    // connection only after its owner can no longer be looked up.
    freeze(manager);
    {
        const EffectiveUser acting(Nobody);
        const Address address = Manager.addresses().front();
        FileDesc caller(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(connect(caller.fd(), address.get(), address.length()), 0);
        QvStream stream(caller);
        // Writes the introduction and the request without reading the greeting, since the frozen
        // manager cannot send one.
        EXPECT_TRUE(stream.sendRecord(Introduction{ProtocolVersion, "far.example", {}}) &&
                    stream.sendRecord(Note, RouteFlag(QV_XactStartd, QV_XactResd, Note), "forged"));
    }
    manager.kill(SIGCONT);
    EXPECT_TRUE(eventually([] { return logOf("manager").find("Refused") != std::string::npos; }));
    EXPECT_TRUE(journal().empty());
}

TEST_F(DaemonTest, TheLowerVersionIsSpoken)
{
    // The expected version is the lower of both sides': 199 stays 199, while 999 falls to the
    // daemon's own.
    for (const auto& [claimed, spoken] : {std::pair(199, 199), std::pair(999, ProtocolVersion)}) {
        QvSocket socket = QvSocket::beginConnect(Manager.addresses().front());
        QvStream stream(socket);
        Greeting greeting;
        View view;
        ASSERT_TRUE(stream.receiveRecord(greeting) && stream.sendRecord(Introduction{claimed, "old.example", {}}) &&
                    stream.sendRecord(WhoAmI, RouteFlag()) && stream.receiveRecord(view));
        EXPECT_EQ(view.version, spoken);
    }
}

TEST_F(DaemonTest, AHostileRequestEndsItsOwnConnectionAlone)
{
    // A record mark has its top bit set on the last fragment, and its other 31 bits give the
    // length. So Last | 8 announces one complete record of two words, the code and the flag, while
    // the cut record announces 400 bytes and delivers 8.
    constexpr unsigned Last = 0x80000000;
    const std::pair<const char*, std::vector<unsigned>> requests[] = {
        {"unknown code", {Last | 8, 200, 0}},         {"code out of range", {Last | 8, 0x7fffffff, 0}},
        {"negative code", {Last | 8, 0xffffffff, 0}}, {"empty record", {Last}},
        {"missing body", {Last | 8, Note, 0}},        {"text of 2 GiB", {Last | 16, Note, 0, 0x7ffffff0, 0}},
        {"cut record", {Last | 400, Note, 0}},
    };
    Channel bystander(Manager);
    // A copy of each row, because the words are turned into network byte order in place.
    for (auto [title, words] : requests) {
        Channel channel(Manager);
        std::ranges::transform(words, words.begin(), [](unsigned word) { return htonl(word); });
        ASSERT_TRUE(channel.socket().writeAll(words.data(), words.size() * sizeof(unsigned)));
        // The manager would otherwise go on waiting for the other 392 bytes; the end of input
        // tells it that they will not come.
        if (string(title) == "cut record")
            shutdown(channel.socket().fd(), SHUT_WR);
        EXPECT_TRUE(isClosedByPeer(channel.socket())) << title;
        // An unanswered question would compare unequal to an empty list, so this also shows that
        // the bystander's connection still works.
        EXPECT_EQ(ask<Strings>(bystander, ReadJournal), Strings()) << title;
    }

    Channel user = channelOf(Nobody);
    // 4 MiB of text is beyond what a user's request may hold, although its framing is correct.
    EXPECT_FALSE(ask<View>(user, WhoAmI, string().append(4 << 20, 'x')));
    EXPECT_THAT(logOf("manager"), HasSubstr("Oversized request"));
    EXPECT_TRUE(ask<View>(bystander, WhoAmI));
}

// A user who loops gets one line a second for each of its requests into the log, and a user who varies what the line
// names gets a few; those lines count the others.
TEST_F(DaemonTest, RefusalsAndCutsOfOneSenderAndRequestAreLoggedOnceASecond)
{
    constexpr int Repeats = 60;
    const struct {
        const char* line;
        // A plain function pointer, so the lambdas cannot capture; those that need a new value
        // each time count in a static variable.
        void (*cause)();
        int mostASecond = 1;
    } kinds[] = {
        {"Refused KillJobCmd from user 65534 on ",
         [] {
             Channel user = channelOf(Nobody);
             EXPECT_FALSE(ask<int>(user, Confirm, "forged"));
         }},
        {"Refused KillJobCmd from user 7",
         [] {
             // The 61 calls use 70000 to 70060, and the line is searched for by the leading 7 that
             // they share.
             static uid_t next = 70000; // a new user each time
             Channel user = channelOf(next++);
             EXPECT_FALSE(ask<int>(user, Confirm, "forged"));
         },
         RepeatedLines::MostLinesAnInterval},
        {"Sample: Cannot receive the count of bytes.",
         [] {
             Channel user = channelOf(Nobody);
             EXPECT_FALSE(ask<string>(user, SendBytes));
         }},
        {"Unreadable introduction from 127.0.0.1.",
         [] {
             QvSocket user = connectedAs(Nobody);
             Greeting greeting;
             EXPECT_TRUE(QvStream(user).receiveRecord(greeting));
             EXPECT_TRUE(user.writeAll("\x80\0\0\x04\0\0\0\x01", 8)); // a version, and no more
             EXPECT_TRUE(isClosedByPeer(user));
         }},
        {"Refused AcctEventCmd from user 65534 on ",
         [] {
             Channel user = channelOf(Nobody);
             EXPECT_TRUE(user.execute(*notice(Note, 0, "forged")));
             EXPECT_TRUE(isClosedByPeer(user.socket()));
         }},
        {"Cut request from ",
         [] {
             Channel user = channelOf(Nobody);
             // The mark announces 16 bytes and only one follows before the end of input.
             EXPECT_TRUE(user.socket().writeAll("\x80\0\0\x10\0", 5));
             shutdown(user.socket().fd(), SHUT_WR);
             EXPECT_TRUE(isClosedByPeer(user.socket()));
         }},
        {"Unknown or cut request (command 2147483647) from ",
         [] {
             Channel user = channelOf(Nobody);
             EXPECT_TRUE(user.socket().writeAll("\x80\0\0\x04\x7f\xff\xff\xff", 8));
             shutdown(user.socket().fd(), SHUT_WR);
             EXPECT_TRUE(isClosedByPeer(user.socket()));
         }},
        {"Unknown or cut request (command 3000",
         [] {
             // The 61 codes run from 300000 to 300060, so all of them match the prefix 3000.
             static unsigned code = 300000; // a new one each time, which the table lacks
             Channel user = channelOf(Nobody - 1);
             const unsigned words[] = {htonl(0x80000004), htonl(code++)};
             EXPECT_TRUE(user.socket().writeAll(words, sizeof words));
             shutdown(user.socket().fd(), SHUT_WR);
             EXPECT_TRUE(isClosedByPeer(user.socket()));
         }},
    };
    for (const auto& [line, cause, mostASecond] : kinds) {
        SCOPED_TRACE(line);
        const long began = Dispatcher::now();
        for (int count = 0; count < Repeats; ++count)
            cause();
        const long seconds = (Dispatcher::now() - began) / Second;
        // Lets the current interval run out, so that the next cause gets a line of its own and
        // brings the outstanding count with it.
        Thread::sleep(Second + 100);
        cause(); // the line of the last, which counts those held back

        int lines = 0, accounted = 0;
        const std::string log = logOf("manager");
        for (std::string_view rest = log; !rest.empty();) {
            const std::string_view one = rest.substr(0, rest.find('\n'));
            // The last line may lack its newline, so the step past it is capped at what is left.
            rest.remove_prefix(std::min(rest.size(), one.size() + 1));
            if (one.find(line) == std::string_view::npos)
                continue;
            ++lines;
            constexpr std::string_view HeldBack = "Held back since the last such line: ";
            const size_t held = one.find(HeldBack);
            // A line stands for its own event plus those that it says were held back. Added up,
            // they must give all 61, which shows that no event is lost from the count.
            accounted += 1 + (held == std::string_view::npos ? 0 : atoi(one.data() + held + HeldBack.size()));
        }
        EXPECT_EQ(accounted, Repeats + 1);
        EXPECT_GE(lines, 2);
        // The seconds are rounded down and the intervals need not start with the loop, hence the
        // 2; the 1 is for the last cause. A loop of 2.4 s with one line a second may give 1 * (2 +
        // 2) + 1 = 5 lines.
        EXPECT_LE(lines, mostASecond * (seconds + 2) + 1);
    }
    EXPECT_TRUE(journal().empty());
}

// The manager holds the limit that it starts with, and the kernel counts this test's connections against the users.
TEST_F(DaemonTest, AUsersConnectionsPastItsShareWaitForItsOwnPlacesAndShutOutNeitherRootNorOthers)
{
    // Of 400 descriptors, 400 - 100 = 300 places are for users, and a single user may take 64 of
    // them.
    constexpr int Descriptors = 400, UsersShare = Descriptors - Descriptors / 4, OfAUser = 64;
    stop(manager);
    start(manager, Descriptors);

    std::vector<Channel> greeted;
    // Four users with 64 connections each take 256 of the 300 places.
    for (uid_t user = Nobody; user > Nobody - 4; --user)
        for (int count = 0; count < OfAUser; ++count) {
            greeted.push_back(channelOf(user));
            EXPECT_TRUE(greeted.back()) << user;
        }
    // Past her share she waits, without a greeting, while others are greeted up to all users' places.
    const auto greetedWithin = [](QvSocket& socket, int milliseconds) {
        pollfd greeting{socket.fd(), POLLIN, 0};
        // A closed socket also polls as readable, so the closing has to be ruled out before this
        // counts as a greeting.
        return poll(&greeting, 1, milliseconds) == 1 && !socket.peerHasClosed();
    };
    QvSocket hers = connectedAs(Nobody);
    EXPECT_FALSE(greetedWithin(hers, Second));
    // Counts 256 to 299 all give 4 when divided by 64, so the other 44 places go to one further
    // user, who stays below her own limit.
    for (int count = 4 * OfAUser; count < UsersShare; ++count) {
        greeted.push_back(channelOf(Nobody - 4 - count / OfAUser));
        EXPECT_TRUE(greeted.back()) << count;
    }
    QvSocket another = connectedAs(Nobody - 9);
    EXPECT_FALSE(greetedWithin(another, Second));
    // All users' places are taken now, and root is still served from the quarter kept back.
    EXPECT_TRUE(ask<View>(Manager, WhoAmI));
    for (Channel& one : greeted) // they were greeted and introduced, and not closed since
        EXPECT_FALSE(one.socket().peerHasClosed());

    // One of her places frees: her waiting connection has it, and the other user's still waits.
    greeted.erase(greeted.begin());
    EXPECT_TRUE(greetedWithin(hers, Second));
    EXPECT_FALSE(greetedWithin(another, Second / 2));
    // The last element belongs to a third user, so this frees a place in the common share, which
    // the other user was waiting for.
    greeted.pop_back();
    EXPECT_TRUE(greetedWithin(another, Second));
    EXPECT_THAT(logOf("manager"), Not(HasSubstr("closing one more")));
}

// Each byte would otherwise give a caller that trickles its request another minute.
TEST_F(DaemonTest, AnIntroductionAndAUsersRecordEachHaveOneDeadline)
{
    constexpr long Introduction = 5 * Second, Record = 60 * Second;
    QvSocket introducing = connectedAs(Nobody);
    Greeting greeting;
    // With the greeting read, only the introduction is outstanding on this connection.
    ASSERT_TRUE(QvStream(introducing).receiveRecord(greeting));
    Channel recording = channelOf(Nobody);
    // The mark announces 256 bytes, which at one byte a second would take over four minutes, far
    // past the deadline of 60 s.
    ASSERT_TRUE(recording.socket().writeAll("\x80\0\x01\0", 4));

    // A byte a second, of a record that would be complete only much later.
    const long began = Dispatcher::now();
    std::optional<long> introductionCut, recordCut;
    for (long now = began; !recordCut && now - began < Record + 10 * Second; now = Dispatcher::now()) {
        // The zero bytes cannot complete the introduction either, as they never set the bit that
        // marks a last fragment. MSG_NOSIGNAL turns a write to a cut connection into an error
        // instead of a SIGPIPE that would end the test.
        for (auto [socket, cut] :
             {std::pair(&introducing, &introductionCut), std::pair(&recording.socket(), &recordCut)})
            if (!*cut && (socket->peerHasClosed() || send(socket->fd(), "\0", 1, MSG_NOSIGNAL) != 1))
                *cut = now - began;
        Thread::sleep(Second);
    }
    ASSERT_TRUE(introductionCut && recordCut);
    // The sockets are looked at once a second and their deadlines began a little before the clock
    // here, so the bounds leave room on both sides.
    EXPECT_GE(*introductionCut, Introduction - Second);
    EXPECT_LE(*introductionCut, Introduction + 2 * Second);
    EXPECT_GE(*recordCut, Record - Second);
    EXPECT_LE(*recordCut, Record + 3 * Second);
    EXPECT_TRUE(ask<View>(Manager, WhoAmI));
}

// A sanitizer's own memory grows with what the daemon uses and frees, so only a plain build's resident size tells.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool ResidentSizeTells = false;
#else
constexpr bool ResidentSizeTells = true;
#endif

// What users' connections claim, and send part of, would otherwise all be held.
TEST_F(DaemonTest, WhatUsersRequestsHoldBeforeTheyAreWholeIsBoundedAndPastItTheyWait)
{
    constexpr int PerUser = 40, Users = 3;
    constexpr size_t Sent = (1 << 20) - (64 << 10);
    // VmRSS is given in KiB; the 6 skips the label, and atol passes over the blanks that follow.
    const auto residentKiB = [&] {
        const string status = readFile(formatted("/proc/%d/status", manager.pid())).value_or("");
        return atol(status.c_str() + status.find("VmRSS:") + 6);
    };
    const long before = residentKiB();
    std::vector<Channel> claimants;
    const std::string part(Sent, 'x');
    for (int user = 0; user < Users; ++user)
        for (int count = 0; count < PerUser; ++count) {
            Channel& claimant = claimants.emplace_back(channelOf(Nobody - user));
            ASSERT_TRUE(claimant);
            // The top bit is clear, so this is not even the last fragment, and the record could
            // grow beyond the 2 GB.
            const unsigned claim = htonl(0x7ffffff0); // the fragment of a record of 2 GB
            send(claimant.socket().fd(), &claim, sizeof claim, MSG_NOSIGNAL);
            send(claimant.socket().fd(), part.data(), part.size(), MSG_NOSIGNAL);
        }
    // Past the cap, and past each user's part of it, the claims wait with their bytes in the sockets; none is dropped.
    Thread::sleep(Second);
    // Waiting is the required behaviour: a claimant whose connection is closed would count as
    // dropped.
    EXPECT_EQ(std::ranges::count_if(claimants, [](Channel& one) { return one.socket().peerHasClosed(); }), 0);
    if (ResidentSizeTells) {
        EXPECT_LT(residentKiB() - before, 150 << 10) << "64 MiB of users' records, their parts past it up to as much "
                                                        "again, and what a few more hold";
    }
    EXPECT_TRUE(ask<View>(Manager, WhoAmI));
}

TEST_F(DaemonTest, SlowPeersHoldNeitherAThreadNorTheControlLock)
{
    constexpr int ReplyLength = 16 << 20;
    std::vector<Channel> stalled;
    // Each of the 200 connections stops one byte into a record of 16, so the manager has to keep
    // them all open and unfinished.
    for (int count = 0; count < 200; ++count)
        ASSERT_TRUE(stalled.emplace_back(Manager).socket().writeAll("\x80\0\0\x10\0", 5));
    Channel notReading(Manager);
    // The reply of 16 MiB is left unread, and the note behind it on the same connection has to
    // wait its turn.
    ASSERT_TRUE(notReading.execute(*notice(SendBytes, 0, ReplyLength)));
    ASSERT_TRUE(notReading.execute(*notice(Note, 0, "after the reply")));

    // An answer here shows that the stalled peers do not block others; the empty list shows that
    // the note was not handled ahead of the reply.
    EXPECT_TRUE(journal().empty());
    // With one thread for each stalled peer, the count would be above 200.
    EXPECT_TRUE(eventually([&] { return threadCount() <= 8; }));
    string reply;
    ASSERT_TRUE(QvStream(notReading.socket()).receiveRecord(reply));
    EXPECT_EQ(reply.length(), ReplyLength);
    EXPECT_EQ(ask<Strings>(notReading, ReadJournal), Strings{"after the reply"});
}

TEST_F(DaemonTest, AQueueKeepsItsOrderThroughAnAbsenceAndAFailure)
{
    stop(manager);
    start(relayer);
    // With no retries, this entry is given up at the first failed connection, and the journal
    // below must lack it.
    relay(0, "not retried");
    // The later entries are queued only after that failure, so it cannot be one of theirs.
    ASSERT_TRUE(eventually([] { return logOf("relay").find("Cannot connect to 127.0.0.1") != std::string::npos; }));
    for (const char* const entry : {"first", FailOnce, "last"})
        relay(OutboundTransAction::RetryForEver, entry);
    start(manager);
    EXPECT_TRUE(eventually([] { return contains(journal(), "last"); }));
    // The entry that fails once is recorded at both attempts, and "last" is held back until the
    // second has succeeded.
    EXPECT_THAT(journal(), ElementsAre("first", FailOnce, FailOnce, "last"));
}

TEST_F(DaemonTest, ANewManagerDoesNotWaitForTheOldOneToAnswer)
{
    start(relayer);
    relay(1, HangOnce);
    // The entry is in the journal, but its answer does not come, so the relay is now waiting on
    // that connection.
    ASSERT_TRUE(eventually([] { return journal().size() == 1; }));
    // Both addresses lead to the same manager, so the renewed attempt shows as a second entry in
    // one journal.
    ASSERT_TRUE(Channel(Relayer).execute(*notice(Redirect, 0, "127.0.0.2")));
    // If the socket's own timeout could pass within the wait, a relay that merely timed out would
    // satisfy the check as well.
    static_assert(Patience < QvSocket::DefaultTimeout);
    EXPECT_TRUE(eventually([] { return journal().size() == 2; }));
}

TEST_F(DaemonTest, ReconfiguresUnderLoadAndKeepsTheOldSettingsAfterABadLine)
{
    Channel busy(Manager);
    ASSERT_TRUE(Channel(Manager).execute(*notice(Confirm, 0, HangOnce))); // a transaction that waits is no obstacle
    for (int lines = 1; lines <= 10; ++lines) {
        configure("OBITUARY_LOG_LENGTH = " + string(lines) + '\n', "/tmp");
        manager.kill(SIGHUP);
        ASSERT_TRUE(eventually([&] {
            // Each poll adds 50 notes, so the settings change while requests are on their way.
            for (int count = 0; count < 50; ++count)
                busy.execute(*notice(Note, 0, "load"));
            // value() throws if no answer comes, so losing the busy connection fails the test
            // instead of counting as not yet.
            return ask<View>(busy, WhoAmI).value().obituaryLines == lines;
        }));
    }
    configure("OBITUARY_LOG_LENGTH = 11\nnonsense\n");
    manager.kill(SIGHUP);
    EXPECT_TRUE(eventually([] { return logOf("manager").find("stays in force") != std::string::npos; }));
    EXPECT_THAT(logOf("manager"), HasSubstr("/run/config"));
    // The faulty file also held a good line with 11; the 10 shows that none of it was taken over.
    EXPECT_EQ(ask<View>(busy, WhoAmI)->obituaryLines, 10);
    // The ten accepted files named /tmp, yet the directory in use is still the one from the start.
    EXPECT_EQ(ask<View>(busy, WhoAmI)->comm, string("/run")) << "its sockets stay where they were opened";
}

TEST_F(DaemonTest, ShutdownSendsWhatIsQueued)
{
    start(relayer);
    // The frozen manager cannot answer, so the entry is still undelivered when the relay is told
    // to end.
    freeze(manager);
    relay(0, "parting word");
    relayer.kill(SIGTERM);
    // Once the relay's port is closed its shutdown is under way, and only then may the manager go
    // on. Otherwise the entry might be delivered before the shutdown began.
    EXPECT_TRUE(eventually([] { return !daemon_running(settings().ports.regionManager); }));
    manager.kill(SIGCONT);
    EXPECT_EQ(relayer.wait(), 0);
    EXPECT_THAT(journal(), ElementsAre("parting word"));
    EXPECT_THAT(logOf("relay"), HasSubstr("Killed by SIGTERM"));
}

TEST_F(DaemonTest, ATakenPortOrABadConfigurationEndsTheStart)
{
    // The manager from the set-up holds the port, so this second one has to end with status 1.
    EXPECT_EQ(WEXITSTATUS(runCommand(ProcessArgs::of({program()})).waitStatus), 1);
    EXPECT_THAT(logOf("manager"), HasSubstr("Cannot listen on port 9618"));

    // The running manager is not told to read this file again, so only the relay started next
    // meets the bad keyword.
    configure("NO_SUCH_KEYWORD = 1\n");
    const CommandResult result = runCommand(ProcessArgs::of({program(), "-r"}), Collect::OutputAndErrors);
    EXPECT_EQ(WEXITSTATUS(result.waitStatus), 1);
    EXPECT_THAT(result.output.c_str(), HasSubstr("NO_SUCH_KEYWORD"));
}

} // namespace
} // namespace sample
