// Listening sockets.
#include "fwork/Listener.h"
#include "tests/unit/lib/thread/Waiting.h"
#include "tests/unit/support/Encoding.h"
#include "tests/unit/support/TemporaryDirectory.h"
#include "util/UserId.h"

#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

using Listening = Threaded;

// Stands for a datagram whose transaction takes long, as a name look-up can: it keeps its place in the queue.
struct SlowDatagram : InboundTransAction {
    // Static, because the command table makes the transactions and the test has no object through
    // which to reach them.
    static inline std::atomic<bool> mayEnd = false;
    static inline std::atomic<int> running = 0;

    bool accepts(const Caller&) const override { return true; }
    bool do_command() override
    {
        // Raised before the wait and lowered after it, so the number is that of the transactions
        // still in progress.
        ++running;
        eventually([] { return mayEnd.load(); });
        --running;
        return true;
    }
};

struct CountedDatagram : InboundTransAction {
    static inline std::atomic<int> served = 0;

    bool accepts(const Caller&) const override { return true; }
    // The raised count doubles as the result: being above zero, it converts to true.
    bool do_command() override { return ++served; }
};

// The lowest descriptor number that is free, which is the one that the next socket takes.
int lowestFreeDescriptor()
{
    // The temporary closes the descriptor at the end of this statement, after its number was read,
    // so the number is free again when the caller gets it.
    return FileDesc(open("/dev/null", O_RDONLY | O_CLOEXEC)).fd();
}

TEST_F(Listening, AFailedAcceptIsReportedOnceAndKeepsItsCallerWaiting)
{
    const TemporaryDirectory directory;
    const CommandTable commands;
    ListenInfo listener(commands);
    std::atomic<int> accepted = 0;
    std::mutex lock;
    std::vector<int> failures;
    // The first handler only raises an atomic; the second changes a vector that the test polls
    // meanwhile, so both sides take the lock.
    ASSERT_TRUE(listener.openUnix(
        directory / "socket", 0700, [&](QvSocket) { ++accepted; },
        [&](int error) {
            const std::lock_guard hold(lock);
            failures.push_back(error);
        }));

    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Room for the caller's socket and none for the one that the accept makes. The caller connects only once the
    // limit is down, or the listener could take it first.
    rlimit lowered = limit;
    // The limit is one more than the highest number allowed. If 7 is the lowest free, a limit of 8
    // lets the caller's socket take 7, and the accept then finds nothing below 8 and fails with
    // EMFILE.
    lowered.rlim_cur = lowestFreeDescriptor() + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const QvSocket early = QvSocket::connectUnix(listener.path());
    // The connect succeeds although nothing can accept it yet: the kernel completes it and keeps
    // the connection in the listening socket's queue.
    ASSERT_TRUE(early.isOpen());
    EXPECT_TRUE(eventually([&] {
        const std::lock_guard hold(lock);
        return !failures.empty();
    }));
    for (int pause = 0; pause < 5; ++pause) // several pauses, and their retries
        settle();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    // This is the early caller, still queued since before the limit was lifted. The late one then
    // shows that the listener goes on accepting as usual.
    EXPECT_TRUE(eventually([&] { return accepted == 1; }));
    const QvSocket late = QvSocket::connectUnix(listener.path());
    EXPECT_TRUE(eventually([&] { return accepted == 2; }));
    const std::lock_guard hold(lock);
    // One entry, although the accept was tried again through all the pauses above.
    EXPECT_THAT(failures, testing::ElementsAre(EMFILE));
}

TEST_F(Listening, AnAcceptThatTakesTheLastDescriptorFailsNobodyUnlessACallerIsLeftWaiting)
{
    // With one caller the accept uses up the last descriptor and leaves nobody behind; with two,
    // the second caller is left in the queue and the failure has to be reported.
    for (const size_t callers : {1, 2}) {
        SCOPED_TRACE(callers);
        const TemporaryDirectory directory;
        const CommandTable commands;
        ListenInfo listener(commands);
        std::mutex lock;
        std::vector<QvSocket> accepted; // kept, so that their descriptors stay taken
        std::vector<int> failures;
        ASSERT_TRUE(listener.openUnix(
            directory / "socket", 0700,
            [&](QvSocket one) {
                const std::lock_guard hold(lock);
                accepted.push_back(std::move(one));
            },
            [&](int error) {
                const std::lock_guard hold(lock);
                failures.push_back(error);
            }));
        // Generic, so that the same locked reading serves both the accepted sockets and the
        // failures.
        const auto count = [&](const auto& list) {
            const std::lock_guard hold(lock);
            return list.size();
        };

        // The callers' sockets come first, and leave the listener one descriptor.
        std::vector<FileDesc> sockets;
        for (size_t caller = 0; caller < callers; ++caller)
            sockets.emplace_back(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        rlimit limit{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
        rlimit lowered = limit;
        // With two callers on 10 and 11, say, the lowest free number is 12 and the limit 13: the
        // first accept takes 12 and the second has none left. Connecting needs no new descriptor,
        // as the callers' sockets are open already.
        lowered.rlim_cur = lowestFreeDescriptor() + 1;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte less than the array is copied, so the last byte stays zero from the
        // initialisation and ends the path.
        strncpy(address.sun_path, listener.path().c_str(), sizeof address.sun_path - 1);
        for (const FileDesc& caller : sockets)
            ASSERT_EQ(connect(caller.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_TRUE(eventually([&] { return count(accepted) == 1; }));
        if (callers > 1) {
            EXPECT_TRUE(eventually([&] { return count(failures) > 0; }));
        }
        // Time for a failure to turn up that should not be there, or for a second report of the
        // same one.
        for (int turn = 0; turn < 5; ++turn)
            settle();
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

        EXPECT_TRUE(eventually([&] { return count(accepted) == callers; }));
        const std::lock_guard hold(lock);
        EXPECT_EQ(failures, callers > 1 ? std::vector<int>{EMFILE} : std::vector<int>{});
    }
}

TEST_F(Listening, AFloodFromAnUnreservedPortNeverReachesTheListenerAndTheRealDatagramStillCounts)
{
    if (geteuid() != RootUid)
        GTEST_SKIP() << "Only root can send from a reserved port.";
    constexpr int Burst = 500; // many times the queue
    CommandTable commands;
    commands.add<SlowDatagram>(PingCmd, "Slow");
    commands.add<CountedDatagram>(RESDheartbeatCmd, "Counted");
    const Address loopback = *Address::parse("127.0.0.1");
    Machine::get_machine(loopback.hostName()); // so that a datagram that gets through the listener is served
    std::atomic<int> handedBack = 0;
    ListenInfo listener(commands);
    // Port 0 lets the system choose a free port, which listener.port() then tells.
    ASSERT_TRUE(listener.openUdp(0, [&](const datum&, const Address&) { ++handedBack; }));
    const Address to = *Address::parse("127.0.0.1", listener.port());

    const FileDesc flooder(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const datum flood = encoded(PingCmd, RouteFlag());
    // The flooder's socket is not bound, so its first send gives it a port from the system's
    // unreserved range.
    for (int sent = 0; sent < Burst; ++sent)
        ASSERT_EQ(sendto(flooder.fd(), flood.dptr(), flood.dsize(), 0, to.get(), to.length()), flood.dsize());
    const datum real = encoded(RESDheartbeatCmd, RouteFlag());
    ASSERT_TRUE(QvSocket::sendDatagram(to, {real.dptr(), static_cast<size_t>(real.dsize())}));

    EXPECT_TRUE(eventually([] { return CountedDatagram::served == 1; }));
    settle();
    EXPECT_EQ(handedBack, 0) << "the kernel has dropped them";
    // A flood datagram that had reached its transaction would still be counted here, as mayEnd is
    // raised only afterwards.
    EXPECT_EQ(SlowDatagram::running, 0);
    SlowDatagram::mayEnd = true;
    // The transactions use the table and this test's locals, so none may still run when the test
    // returns.
    EXPECT_TRUE(eventually([] { return SlowDatagram::running == 0; }));
}

} // namespace
