// The dispatcher, the pool and the timers.
#include "sdo/TimeDelayQueue.h"
#include "tests/unit/lib/thread/Waiting.h"
#include "thread/Event.h"
#include "thread/Locks.h"
#include "util/FileDesc.h"

#include <filesystem>
#include <sys/eventfd.h>
#include <sys/socket.h>

namespace {

using Dispatching = Threaded;
using Pool = Threaded;
using Timers = Threaded;

// Returns when the work, and every callback before it, has run.
void onDispatcher(const Work& work)
{
    Event done;
    // The comma operator runs the work first and posts afterwards. Both captured references stay
    // valid because this frame waits for that post.
    Dispatcher::post([&] { work(), done.post(); });
    done.wait();
}

TEST_F(Dispatching, EachRegistrationIsCalledOnce)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    FileDesc near(ends[0]);
    FileDesc far(ends[1]);
    std::atomic<int> reads = 0;
    std::atomic<int> writes = 0;
    Dispatcher::register_fd(near.fd(), Dispatcher::Readable, [] { ADD_FAILURE() << "it was replaced"; });
    Dispatcher::register_fd(near.fd(), Dispatcher::Readable, [&] { ++reads; });
    // Readable and Writable are kept apart: this leaves the Readable callback in place, while the
    // line before replaced one of its own kind.
    Dispatcher::register_fd(near.fd(), Dispatcher::Writable, [&] { ++writes; });
    EXPECT_TRUE(eventually([&] { return writes == 1; }));
    EXPECT_EQ(reads, 0);

    // A closed peer makes this end readable for good, and the callback reads nothing. If a
    // registration lasted beyond one call, reads would go on climbing; it must stay at 1.
    far.close();
    EXPECT_TRUE(eventually([&] { return reads == 1; }));
    settle();
    EXPECT_EQ(reads + writes, 2);
    onDispatcher([&] { Dispatcher::unregister_fd(near.fd()); });
}

TEST_F(Dispatching, AReusedNumberDoesNotInheritReadiness)
{
    // An eventfd that starts at 1 is readable at once; one that starts at 0 is not.
    FileDesc ready[] = {FileDesc(eventfd(1, 0)), FileDesc(eventfd(1, 0))};
    const FileDesc silent(eventfd(0, 0));
    std::atomic<bool> replaced = false;
    const auto replace = [&](int fd) {
        Dispatcher::unregister_fd(fd);
        // The number stays open but now refers to the silent eventfd. Readiness noted earlier for
        // this number belongs to the old file and must not reach the new callback.
        dup2(silent.fd(), fd);
        Dispatcher::register_fd(fd, Dispatcher::Readable, [] { ADD_FAILURE() << "there is nothing to read"; });
        replaced = true;
    };
    // Both are found ready in one turn, and whichever is served first replaces the other.
    onDispatcher([&] {
        Dispatcher::register_fd(ready[0].fd(), Dispatcher::Readable, [&] { replace(ready[1].fd()); });
        Dispatcher::register_fd(ready[1].fd(), Dispatcher::Readable, [&] { replace(ready[0].fd()); });
    });
    EXPECT_TRUE(becomesTrue(replaced));
    onDispatcher([&] {
        for (const FileDesc& one : ready)
            Dispatcher::unregister_fd(one.fd());
    });
}

// Linux lists each thread of the process as one entry of this directory.
int threadCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

TEST_F(Pool, GrowsPastBlockedWorkAndShrinksAgain)
{
    constexpr int Blockers = 24;
    Event release;
    std::atomic<int> ended = 0;
    // Each of these 24 holds a pool thread until release is posted, and only the 25th piece of
    // work posts it. A pool that stopped growing at 24 threads would hang here.
    for (int count = 0; count < Blockers; ++count)
        Thread::submit([&] { release.wait(), ++ended; });
    Thread::submit([&] { release.post(), ++ended; });
    ASSERT_TRUE(eventually([&] { return ended == Blockers + 1; }));
    // Fewer than 12 threads in the whole process means that the pool has let idle ones go.
    EXPECT_TRUE(eventually([] { return threadCount() < Blockers / 2; }));
}

TEST_F(Pool, AFollowUpRunsThoughItsSubmitterWaitsForIt)
{
    std::atomic<bool> ended = false;
    Thread::submit([&] {
        Event followedUp;
        // The submitter still occupies its thread, so the follow-up has to run on another one.
        // Were it held back until the submitter returned, each would wait for the other.
        Thread::submitFollowUp([&] { followedUp.post(); });
        followedUp.wait();
        ended = true;
    });
    ASSERT_TRUE(eventually([&] { return ended.load(); }));
}

TEST_F(Timers, FireInOrderNeverEarlyAndNotAfterCancel)
{
    Timer late, early, cancelled;
    string order;
    Event done;
    const long start = Dispatcher::now();
    onDispatcher([&] {
        early.enable(Minute, [&] { order += "replaced "; });
        // Enabling a timer again replaces both its delay and its action, so it fires after 20 and
        // not after a minute.
        early.enable(20, [&] { order += "early "; });
        cancelled.enable(30, [&] { order += "cancelled "; });
        late.enable(40, [&] { order += "late", done.post(); });
        cancelled.cancel();
    });
    done.wait();
    // Exactly 40 is not enough, as now() gives whole numbers: from 100.9 to 140.1 only 39.2 have
    // passed, yet the truncated values differ by 40.
    EXPECT_GT(Dispatcher::now() - start, 40);
    EXPECT_EQ(order, "early late");
    EXPECT_EQ(early.state(), Timer::Expired);
    EXPECT_EQ(cancelled.state(), Timer::Cancelled);
}

TEST_F(Timers, AnActionMayStopItsOwnTimer)
{
    std::atomic<int> runs = 0;
    IntervalTimer timer([&] {
        usleep(5000); // several ticks
        if (++runs < 3)
            return;
        // Both calls come from inside the action. The wait must not count the run it is called
        // from, or it would never return.
        timer.update_interval(0);
        timer.wait_till_inactive();
    });
    timer.update_interval(1);
    EXPECT_TRUE(eventually([&] { return runs >= 3; }));
    // With the interval at 0 the timer is stopped, and even an explicit wakeup must not bring a
    // fourth run.
    timer.wakeup();
    settle();
    EXPECT_EQ(runs, 3);
}

TEST_F(Timers, WakeUpsDuringARunMergeIntoOne)
{
    std::atomic<int> runs = 0;
    Event goOn;
    IntervalTimer timer([&] { ++runs, goOn.wait(); });
    // The interval is too long to matter here, so the runs come from wakeup alone.
    timer.update_interval(60 * Minute);
    timer.wakeup();
    EXPECT_TRUE(eventually([&] { return runs == 1; }));
    for (int count = 0; count < 5; ++count)
        timer.wakeup();
    // The event is never reset, so the second run passes its wait at once. Five wakeups during the
    // first run add one run, giving 2 and not 6.
    goOn.post();
    EXPECT_TRUE(eventually([&] { return runs >= 2; }));
    settle();
    EXPECT_EQ(runs, 2);
}

TEST_F(Timers, DestructionWaitsForTheActionEvenUnderTheControlLock)
{
    std::atomic<bool> began = false;
    std::atomic<bool> ended = false;
    std::optional<IntervalTimer> timer;
    // Each run clears ended first and sets it last, so ended is false for as long as a run is
    // under way.
    timer.emplace([&] { ended = false, began = true, Thread::sleep(50), ended = true; }, IntervalTimer::WithControl);
    timer->update_interval(1);
    EXPECT_TRUE(becomesTrue(began));
    const ActionLocks locks(true);
    // The caller holds the locks while the action was set up to run with control. Destruction has
    // to let a run finish all the same, and must not return in the middle of its sleep.
    timer.reset();
    EXPECT_TRUE(ended);
}

TEST_F(Timers, ATimerStoppedUnderTheWriteLockDoesNotRunAfterwards)
{
    IntervalTimer timer([] { ADD_FAILURE() << "it was stopped"; });
    {
        const ConfigWriteLock reconfiguring;
        timer.update_interval(1);
        // The interval passes while the write lock is held, so a run may already be due when the
        // timer is stopped. Releasing the lock must not let that run through.
        settle();
        timer.update_interval(0);
    }
    settle();
}

struct Errand {
    time_t due;
    char name;

    // Only the due time counts, so errands due in the same second are equal. The expected "abc"
    // therefore also needs equal items to keep the order in which they were added.
    bool operator<(const Errand& other) const { return due < other.due; }
};

TEST_F(Timers, ADelayQueueHandsItemsOverWhenTheyAreDue)
{
    const time_t now = time(nullptr);
    string order;
    Event done;
    TimeDelayQueue<Errand> queue([&](const Errand& errand) {
        EXPECT_GE(time(nullptr), errand.due);
        order += errand.name;
        // The callback adds to the queue that is calling it, so enqueue must not wait for the
        // handing over to end.
        if (errand.name == 'b')
            queue.enqueue({now + 1, 'c'});
        if (errand.name == 'c')
            done.post();
    });
    for (const Errand errand : {Errand{now + 3600, 'z'}, Errand{now, 'a'}, Errand{now, 'b'}, Errand{now + 1800, 'y'}})
        queue.enqueue(errand);
    done.wait();
    EXPECT_EQ(order, "abc");
    string waiting;
    queue.scan([&](const Errand& errand) { waiting += errand.name; });
    // The scan goes by due time: y is due after 1800 seconds and z after 3600, although z was
    // added first.
    EXPECT_EQ(waiting, "yz");
}

} // namespace
