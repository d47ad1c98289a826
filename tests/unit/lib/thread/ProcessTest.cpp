// Starting, signalling and reaping children.
#include "thread/Process.h"

#include "tests/unit/lib/thread/Waiting.h"
#include "tests/unit/support/BusyProcessor.h"

#include <csignal>
#include <filesystem>
#include <sys/wait.h>

namespace {

using Children = Threaded;

ProcessArgs shell(const char* script)
{
    return ProcessArgs::of({"sh", "-c", script});
}

// The listing includes the descriptor that the iteration itself has open, so the result can be
// higher than what is in use afterwards.
int highestDescriptor()
{
    int highest = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename()));
    return highest;
}

// Turns the terminated callback into a flag that a test can wait for.
struct Watched : Process {
    void terminated() override { ended = true; }

    std::atomic<bool> ended = false;
};

TEST_F(Children, ACommandGetsItsInputAndGivesOutputAndStatus)
{
    const string input(std::string(1 << 20, 'x')); // more than a pipe holds
    // cat writes back while it is still being fed, so the input has to be written and the output
    // read by turns. Writing all of it first would block both sides on full pipes.
    const CommandResult result = runCommand(shell("cat; printf ! >&2; exit 3"), Collect::OutputAndErrors, input);
    EXPECT_TRUE(result.output == input + '!');
    // The exit code sits in the second byte of a wait status: 3 becomes 3 * 256 = 768.
    EXPECT_EQ(result.waitStatus, W_EXITCODE(3, 0));

    const CommandResult missing = runCommand(ProcessArgs::of({"/no/such/program"}));
    EXPECT_EQ(missing.startError, ENOENT);
    EXPECT_FALSE(missing.succeeded());
    // With WNOHANG, -1 means that there is no child at all; 0 would mean that one is still
    // running.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child is left";
}

// The child then has no descriptor to spare for the null device, nor for a copy of its report.
TEST_F(Children, AChildWithNoDescriptorToSpareSaysWhyItCouldNotRun)
{
    const int highest = highestDescriptor();
    std::vector<FileDesc> taken;
    // Opening until the number passes the highest one fills every gap below it. Once the last is
    // given back, firstFree is the lowest unused number.
    while (taken.empty() || taken.back().fd() <= highest) {
        taken.push_back(FileDesc::open("/dev/null", O_RDONLY));
        ASSERT_TRUE(taken.back());
    }
    const int firstFree = taken.back().fd();
    taken.pop_back();
    rlimit usual{};
    getrlimit(RLIMIT_NOFILE, &usual);
    // The limit is one more than the highest number allowed. If firstFree is 20, the limit is 22,
    // and only 20 and 21 can be opened: the two ends of one pipe.
    const rlimit forTheReport{rlim_t(firstFree) + 2, usual.rlim_max};
    setrlimit(RLIMIT_NOFILE, &forTheReport);
    ProcessArgs quiet = ProcessArgs::of({"true"});
    quiet.descriptors[STDOUT_FILENO] = ProcessArgs::Null;
    Process child;
    const bool started = child.spawn(quiet);
    // Saved at once, because setrlimit and the checks may change errno.
    const int error = errno;
    setrlimit(RLIMIT_NOFILE, &usual);

    EXPECT_FALSE(started);
    EXPECT_EQ(error, EMFILE);
    EXPECT_FALSE(child.running());
}

TEST_F(Children, OnlyALiveChildIsSignalled)
{
    Process child;
    // Signal 0 only asks whether the target exists, and nothing has been started yet.
    EXPECT_EQ(child.kill(0), -1);
    EXPECT_EQ(child.killGroup(0), -1);

    // The newline from echo tells the test that the shell has already put its sleep in the
    // background, so the group holds a grandchild when it is killed.
    ProcessArgs arguments = shell("sleep 600 & echo; wait");
    arguments.ownGroup = true;
    FileDesc input, output, errors;
    ASSERT_TRUE(child.open(arguments, input, output, errors));
    char byte = 0;
    EXPECT_EQ(output.read(&byte, 1), 1);
    EXPECT_EQ(child.killGroup(SIGKILL), 0);
    EXPECT_EQ(child.wait(), SIGKILL);
    // A pipe reports its end only when its last writer is gone. A surviving sleep would keep this
    // read waiting.
    EXPECT_EQ(output.read(&byte, 1), 0) << "the grandchild holds the pipe too";
    EXPECT_EQ(child.kill(0), -1);
}

TEST_F(Children, StartWithNoSignalBlockedOrIgnored)
{
    const auto previous = signal(SIGPIPE, SIG_IGN);
    // The signal mask belongs to a thread, so blocking everything here ends with this thread.
    // Ignoring SIGPIPE holds for the whole process and is undone below.
    std::jthread([] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        // grep reads its own masks and counts the matching lines, so 2 means that both are clear.
        // Signal n is bit n - 1: the last seven hex digits cover signals 1 to 28, and the digit
        // before them may be 0 or 8, where 8 is signal 32 alone.
        const ProcessArgs masks = ProcessArgs::of({"grep", "-Ec", "^Sig(Blk|Ign):.*[08]0{7}$", "/proc/self/status"});
        EXPECT_EQ(runCommand(masks, Collect::Output).output, "2\n");
    }).join();
    signal(SIGPIPE, previous);
}

TEST_F(Children, ChildrenLeftIgnoredStillTellHowTheyEnded)
{
    for (const bool ignored : {true, false}) {
        struct sigaction leaving {};
        leaving.sa_handler = ignored ? SIG_IGN : SIG_DFL;
        // Either setting makes the kernel discard the status of a child that ends, so a plain wait
        // would find nothing. The status must come back all the same.
        leaving.sa_flags = ignored ? 0 : SA_NOCLDWAIT;
        sigaction(SIGCHLD, &leaving, nullptr);
        EXPECT_EQ(runCommand(shell("exit 3")).waitStatus, 3 << 8) << (ignored ? "ignored" : "not waited for");
    }
    signal(SIGCHLD, SIG_DFL);
}

TEST_F(Children, TheDispatcherReapsOnlyWhatItWatches)
{
    Process unwatched;
    Watched watched;
    ASSERT_TRUE(unwatched.spawn(shell("exit 1")) && watched.spawn(shell("exit 2")));
    watched.watch();
    ASSERT_TRUE(becomesTrue(watched.ended));
    EXPECT_EQ(watched.waitStatus(), W_EXITCODE(2, 0));
    // The unwatched child's status must still be there to collect. Had the dispatcher waited for
    // just any child, it could have taken it.
    EXPECT_EQ(unwatched.wait(), W_EXITCODE(1, 0));
}

TEST_F(Children, WatchingWithoutADescriptorHoldsNobodyUp)
{
    Watched child;
    ASSERT_TRUE(child.spawn(ProcessArgs::of({"sleep", "600"})));
    rlimit usual{};
    getrlimit(RLIMIT_NOFILE, &usual);
    // A limit of 0 leaves open descriptors usable but allows no new one, so watch has to do
    // without.
    const rlimit none{0, usual.rlim_max};
    setrlimit(RLIMIT_NOFILE, &none);
    child.watch();
    setrlimit(RLIMIT_NOFILE, &usual);

    std::atomic<bool> served = false;
    // The child sleeps on, so this work is served only if the dispatcher does not block waiting
    // for the child to end.
    Dispatcher::post([&] { served = true; });
    EXPECT_TRUE(becomesTrue(served));
    child.kill(SIGKILL);
    ASSERT_TRUE(becomesTrue(child.ended));
    EXPECT_EQ(child.waitStatus(), SIGKILL);
}

// Runs until the process has used that much processor time.
bool ranFor(long milliseconds)
{
    // In a newly forked child this clock starts from zero, so the time its parent used does not
    // count.
    timespec used{};
    while (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) == 0 &&
           used.tv_sec * Second + used.tv_nsec / 1000000 < milliseconds)
        ;
    return true;
}

// However the function ends its child, the caller learns how, and goes on. A child that loops, and one that only
// waits for what never comes, are ended once they pass their limits.
TEST_F(Children, AFunctionRunApartEndsOnlyItsChild)
{
    using enum ChildResult::Limit;
    const struct {
        const char* what;
        std::function<int()> work;
        std::optional<int> value;
        int waitStatus;
        ChildResult::Limit passed;
    } cases[] = {
        {"a value", [] { return 42; }, 42, 0, None},
        {"a signal", [] { return raise(SIGBUS); }, std::nullopt, SIGBUS, None},
        {"no end", [] { return pause(); }, std::nullopt, SIGKILL, Standstill},
        {"naps that never end",
         []() -> int {
             for (;;)
                 usleep(1000);
         },
         std::nullopt, SIGKILL, Standstill},
        {"a loop", [] { return ranFor(60 * Second); }, std::nullopt, SIGKILL, ProcessorTime},
    };
    rlimit usual{};
    getrlimit(RLIMIT_NOFILE, &usual);
    for (const bool descriptorForTheChild : {true, false})
        for (const auto& [what, work, value, waitStatus, passed] : cases) {
            const long started = Dispatcher::now();
            // Room for a pipe to hear from the child, and nothing more.
            int pipeEnds[2];
            ASSERT_EQ(pipe(pipeEnds), 0);
            // The pipe has shown which two numbers are free next. If they are 7 and 9, the limit
            // becomes 10, which leaves just those two once they are closed.
            const rlimit few{rlim_t(std::max(pipeEnds[0], pipeEnds[1]) + 1), usual.rlim_max};
            close(pipeEnds[0]);
            close(pipeEnds[1]);
            if (!descriptorForTheChild)
                setrlimit(RLIMIT_NOFILE, &few);
            const ChildResult result = runInChild(work, {300, 300});
            setrlimit(RLIMIT_NOFILE, &usual);
            EXPECT_EQ(result.value, value) << what;
            // The low seven bits hold the signal. The mask drops the exit code and the core dump
            // flag, so a child that ends normally gives 0.
            EXPECT_EQ(result.waitStatus & 0x7f, waitStatus) << what;
            EXPECT_EQ(result.passed, passed) << what << " " << descriptorForTheChild;
            // A child that ends by itself must be noticed before the limit of 300 would have run
            // out, and one that has to be ended must not be ended sooner than that.
            EXPECT_LT(Dispatcher::now() - started, passed != None ? 10 * Second : 300) << what;
            EXPECT_GE(Dispatcher::now() - started, passed != None ? 300 : 0) << what;
        }
}

// A child that waits its turn for a processor is not stuck, however long it waits.
TEST_F(Children, AFunctionRunApartOnABusyProcessorGoesOn)
{
    const long started = Dispatcher::now();
    ChildResult result;
    {
        const BusyProcessor busy(20);
        ASSERT_EQ(busy.size(), 20u);
        // With a twentieth of the processor, 200 ms of work takes about 200 * 20 = 4000 ms. That
        // is far more than either limit when measured by the clock on the wall, so waiting for a
        // turn must not count against them.
        result = runInChild([] { return ranFor(200) ? 42 : 0; }, {Second, 300});
    }
    EXPECT_EQ(result.value, 42);
    EXPECT_EQ(result.passed, ChildResult::Limit::None);
    EXPECT_GT(Dispatcher::now() - started, 2 * Second) << "the child had a twentieth of its processor";
}

} // namespace
