// Listening sockets.
#include "fwork/Listener.h"
#include "tests/unit/lib/thread/Waiting.h"
#include "tests/unit/support/TemporaryDirectory.h"

#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>

namespace {

using Listening = Threaded;

// The lowest descriptor number that is free, which is the one that the next socket takes.
int lowestFreeDescriptor()
{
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
    lowered.rlim_cur = lowestFreeDescriptor() + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const QvSocket early = QvSocket::connectUnix(listener.path());
    ASSERT_TRUE(early.isOpen());
    EXPECT_TRUE(eventually([&] {
        const std::lock_guard hold(lock);
        return !failures.empty();
    }));
    for (int pause = 0; pause < 5; ++pause) // several pauses, and their retries
        settle();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    EXPECT_TRUE(eventually([&] { return accepted == 1; }));
    const QvSocket late = QvSocket::connectUnix(listener.path());
    EXPECT_TRUE(eventually([&] { return accepted == 2; }));
    const std::lock_guard hold(lock);
    EXPECT_THAT(failures, testing::ElementsAre(EMFILE));
}

} // namespace
