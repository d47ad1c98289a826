// Semaphores, events, the trace lines, and what a waiting thread gives up.
#include "thread/Locks.h"
#include "tests/unit/lib/thread/Waiting.h"
#include "tests/unit/support/TemporaryDirectory.h"
#include "thread/Event.h"
#include "util/Files.h"
#include "util/LogFile.h"
#include "util/Text.h"

namespace {

using testing::ContainsRegex;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;

// The writers keep left and right equal except between the two increments. A reader let in at that
// point would see them differ, and a second writer could lose an increment and spoil the total of
// 6 * 5000 = 30000.
TEST(Semaphore, WritersExcludeEverybody)
{
    constexpr int Threads = 6;
    constexpr int Rounds = 5000;
    Semaphore lock;
    int left = 0;
    int right = 0;
    std::atomic<int> tornReads = 0;
    const auto readAndWrite = [&] {
        for (int round = 0; round < Rounds; ++round) {
            {
                const WriteLock hold(lock, "pair");
                ++left;
                // Giving up the processor between the increments makes it likelier that another
                // thread runs while the pair is unequal.
                if (round % 100 == 0)
                    sched_yield();
                ++right;
            }
            const ReadLock hold(lock, "pair");
            tornReads += left != right;
        }
    };
    std::vector<std::jthread> threads;
    for (int count = 0; count < Threads; ++count)
        threads.emplace_back(readAndWrite);
    // Destroying the jthreads joins them, so the plain integers can be read below without the
    // lock.
    threads.clear();
    EXPECT_EQ(right, Threads * Rounds);
    EXPECT_EQ(tornReads, 0);
    EXPECT_STREQ(lock.state(), "Unlocked");
}

TEST(Semaphore, AWaitingWriterGoesBeforeLaterReaders)
{
    // The semaphore starts out held twice, so it takes two releases before a writer gets in.
    Semaphore lock(0, 2);
    string order;
    std::jthread writer([&] { lock.p(), order += "writer ", lock.v(); });
    // A negative value shows that the writer is already queued. Only then is the reader started,
    // which fixes the order of arrival.
    EXPECT_TRUE(eventually([&] { return lock.value() < 0; }));
    std::jthread reader([&] { lock.pr(), order += "reader", lock.v(); });
    lock.v();
    // One hold is still left. It is a shared one, yet the reader must not join it ahead of the
    // waiting writer.
    settle();
    EXPECT_EQ(lock.reader_count(), 1);
    lock.v();
    writer.join();
    reader.join();
    EXPECT_EQ(order, "writer reader");
}

TEST(Semaphore, ABarrierOpensWithTheLastReleaseAndMayGoAtOnce)
{
    for (int round = 0; round < 200; ++round) {
        // Declared before the threads, so that it outlives them: they are joined when the round
        // ends.
        int arrived[3] = {};
        std::vector<std::jthread> threads;
        // There is one hold for each of the three threads, so p returns only after the third v.
        auto barrier = std::make_unique<Semaphore>(0, std::size(arrived));
        for (int& mark : arrived)
            threads.emplace_back([&mark, held = barrier.get()] { mark = 1, held->v(); });
        barrier->p();
        // The last v may still be returning in its thread when the semaphore is destroyed. It must
        // not touch the object once it has let the waiter go; the many rounds give that overlap a
        // chance to happen.
        barrier.reset();
        ASSERT_THAT(arrived, testing::Each(1));
    }
}

// Neither is atomic: each releases the hold and then waits for the other kind like anyone else.
TEST(Semaphore, PromoteWaitsForTheOtherReadersAndDemoteLetsReadersIn)
{
    Semaphore lock;
    lock.pr();
    lock.pr();
    std::atomic<bool> promoted = false;
    std::jthread writer([&] { lock.promote(), promoted = true; });
    // Promoting gave up one of the two read holds, and the writer now waits for the other, which
    // is why one reader is counted.
    EXPECT_TRUE(eventually([&] { return lock.value() < 0; }));
    EXPECT_FALSE(promoted);
    EXPECT_EQ(lock.reader_count(), 1);
    lock.v();
    ASSERT_TRUE(becomesTrue(promoted));
    EXPECT_STREQ(lock.state(), "Locked Exclusive");

    std::atomic<bool> read = false;
    std::jthread reader([&] { lock.pr(), read = true; });
    settle();
    EXPECT_FALSE(read);
    // The exclusive hold was taken in the writer's thread and is given up here: a hold of this
    // semaphore is not tied to a thread.
    lock.demote();
    ASSERT_TRUE(becomesTrue(read));
    EXPECT_STREQ(lock.state(), "Shared Lock");
    // One hold is what demote kept and the other is the reader's, so two releases follow.
    EXPECT_EQ(lock.reader_count(), 2);
    lock.v();
    lock.v();
    EXPECT_STREQ(lock.state(), "Unlocked");
}

TEST(Event, KeepsTheFirstValueUntilItIsReset)
{
    Event event;
    event.post(7);
    // The event is already posted, so this second post must not overwrite the 7.
    event.post_ready();
    EXPECT_EQ(event.wait(), 7);

    // Without the reset both waits below would return at once with the old value.
    event.reset();
    std::atomic<int> sum = 0;
    std::jthread first([&] { sum += event.wait(); });
    std::jthread second([&] { sum += event.wait(); });
    settle();
    EXPECT_EQ(sum, 0);
    event.post(2);
    // One post wakes both waiters, and each gets the value: 2 + 2 = 4.
    EXPECT_TRUE(eventually([&] { return sum == 4; }));
}

TEST(Event, ItsEndWakesTheWaiter)
{
    auto event = std::make_unique<Event>();
    std::atomic<bool> holdsControl = false;
    // The raw pointer is copied before the thread starts, because the unique_ptr itself is set to
    // null by the other thread.
    std::jthread waiter([&, awaited = event.get()] {
        const ActionLocks locks(true);
        holdsControl = true;
        EXPECT_EQ(awaited->wait(), Event::Destroyed);
    });
    EXPECT_TRUE(becomesTrue(holdsControl));
    // Control can be had here only after the waiter gave it up, which it does inside wait. So the
    // event is destroyed under a thread that really waits. These locks are declared after the
    // waiter and go before it is joined; otherwise it could not retake its own.
    const ActionLocks onceItWaits(true);
    event = nullptr;
}

// Another thread, which wants a lock and lets it go at once.
class Rival {
public:
    static Rival forControl()
    {
        // The object is built directly in the caller's variable. This matters because the thread
        // keeps its address, and the atomic member rules out a move.
        return Rival([] { Thread::gainControl(), Thread::loseControl(); });
    }
    static Rival forWriting()
    {
        return Rival([] { const ConfigWriteLock hold; });
    }
    static Rival forReading()
    {
        return Rival([] { const ConfigReadLock hold; });
    }

    bool getsThrough() const { return becomesTrue(_through); }
    // Passing means only that the thread did not get through while things settled. It goes on
    // trying, so the lock must be released before the Rival is destroyed, as its destructor joins
    // the thread.
    bool isKeptOut() const { return settle(), !_through; }

private:
    explicit Rival(void (*take)()) : _thread([this, take] { take(), _through = true; }) {}

    // This must stay before the thread: it is then initialised before the thread can set it, and
    // destroyed only after the thread has been joined.
    std::atomic<bool> _through = false;
    std::jthread _thread;
};

TEST(ConfigurationLock, NestsPastAWaitingWriterAndIgnoresASpareRelease)
{
    // Nothing is held yet. If this release were counted, it would cancel the next pr and let the
    // writer in.
    SemaphoreConfig::releaseRead();
    SemaphoreConfig::pr();
    const Rival writer = Rival::forWriting();
    EXPECT_TRUE(writer.isKeptOut());
    // A writer is already waiting, but this thread has a read hold. Made to queue behind the
    // writer, it would wait for a thread that waits for it.
    SemaphoreConfig::pr();
    SemaphoreConfig::releaseRead();
    EXPECT_TRUE(writer.isKeptOut());
    SemaphoreConfig::releaseRead();
    EXPECT_TRUE(writer.getsThrough());
}

TEST(ConfigurationLock, AReaderMayWriteAndThenReadsOn)
{
    SemaphoreConfig::pr();
    SemaphoreConfig::p();
    const Rival reader = Rival::forReading();
    // Sleeping must not give up the write lock.
    Thread::sleep(1);
    EXPECT_TRUE(reader.isKeptOut());
    // This returns to the read hold taken first: another reader gets in, but the writer below is
    // kept out until abandon drops that hold too.
    SemaphoreConfig::releaseWrite();
    EXPECT_TRUE(reader.getsThrough());

    const Rival writer = Rival::forWriting();
    EXPECT_TRUE(writer.isKeptOut());
    SemaphoreConfig::abandon();
    EXPECT_TRUE(writer.getsThrough());
}

TEST(Blocking, GivesUpBothLocksAndRetakesThem)
{
    std::optional<ActionLocks> locks(true);
    {
        const BlockingScope waiting;
        EXPECT_TRUE(Rival::forControl().getsThrough());
        EXPECT_TRUE(Rival::forWriting().getsThrough());
    }
    const Rival controller = Rival::forControl();
    const Rival writer = Rival::forWriting();
    EXPECT_TRUE(controller.isKeptOut() && writer.isKeptOut());
    // The rivals are declared later and so are joined first. With the locks still held, that join
    // would never end.
    locks.reset();
}

TEST(Blocking, GivesUpNothingUnderAnotherLock)
{
    std::optional<ActionLocks> locks(true);
    const Rival controller = Rival::forControl();
    const Rival writer = Rival::forWriting();
    {
        Semaphore lock;
        const ReadLock hold(lock, "another");
        // While the thread holds some other lock, blocking releases neither control nor the
        // configuration lock.
        const BlockingScope waiting;
        EXPECT_TRUE(controller.isKeptOut() && writer.isKeptOut());
    }
    locks.reset();
}

TEST(Blocking, AReaderThatWaitsForControlLetsItsHolderWrite)
{
    std::atomic<bool> reads = false;
    Thread::gainControl();
    std::jthread reader([&] {
        const ConfigReadLock hold;
        reads = true;
        Thread::gainControl();
        Thread::loseControl();
    });
    EXPECT_TRUE(becomesTrue(reads));
    // This thread has control, the reader waits for it with a read hold, and the writer waits for
    // the reader. Unless the reader gives up its hold while waiting, all three stand still.
    EXPECT_TRUE(Rival::forWriting().getsThrough());
    Thread::loseControl();
}

TEST(ActionLocks, ATransactionInsideAnotherLeavesItInControl)
{
    for (const bool innerControl : {false, true}) {
        std::optional<ActionLocks> outer(true);
        const Rival controller = Rival::forControl();
        {
            // The inner locks end at once. Whether or not they asked for control, their end must
            // leave the outer ones holding it.
            const ActionLocks inner(innerControl);
        }
        EXPECT_TRUE(controller.isKeptOut());
        outer.reset();
    }
}

std::vector<std::string> linesOf(const string& text)
{
    std::vector<std::string> lines;
    for (const string& line : split(text, "\n"))
        lines.emplace_back(line.c_str());
    return lines;
}

class Tracing : public testing::Test {
protected:
    // The default printer is shared by the whole process, so it is removed before the temporary
    // directory that holds its log goes.
    void TearDown() override { Printer::setDefPrinter(nullptr); }

    std::vector<std::string> linesOfReading(LockName name, DebugFlags flags)
    {
        // Each call logs to a new file, so the lines returned are those of one lock alone.
        const string path = _directory / string(++_logs).c_str();
        const auto log = makeRef<LogFile>(LogFile::Settings{path, 0, false, {}, geteuid()});
        Printer::setDefPrinter(makeRef<Printer>(log, PrintFlags::parse(formatted("%#lx", flags)), Printer::Plain));
        Semaphore lock;
        // The lock is released explicitly, and the temporary's destructor must not release it
        // again: the tests allow one release line at most.
        ReadLock(lock, name).release();
        return linesOf(readFile(path).value_or(""));
    }

private:
    TemporaryDirectory _directory;
    int _logs = 0;
};

TEST_F(Tracing, EachKindOfLockHasItsOwnLines)
{
    EXPECT_THAT(linesOfReading("table", Debug::Locks),
                ElementsAre(ContainsRegex("^LOCK: .*linesOfReading.*, [0-9]+. Attempting to lock table for read.  "),
                            EndsWith(" : Got table read lock.  state = Shared Lock, 1 shared locks"),
                            EndsWith(") Releasing lock on table.  state = Shared Lock, 1 shared locks")));
    EXPECT_THAT(linesOfReading({"n1", LockName::Machine}, Debug::Locks),
                ElementsAre(EndsWith(": Requesting shared lock for machine n1."),
                            EndsWith(": Acquired shared lock for machine n1."),
                            EndsWith(": Released lock for machine n1.")));
    // The value is 1 when free and 0 with one reader. The release line still shows 0, as it is
    // written before the hold is given up.
    EXPECT_THAT(linesOfReading({"n1.4.0", LockName::Step}, Debug::Locks),
                ElementsAre(EndsWith(": Attempting to lock Step n1.4.0 for read, value = 1"),
                            EndsWith(": Got Step read lock, value = 0"),
                            EndsWith(": Releasing lock on Step n1.4.0 , value = 0")));
    EXPECT_THAT(linesOfReading({"steps", LockName::Lookup}, Debug::Locks),
                ElementsAre(EndsWith(": Attempting to acquire read lock for steps"),
                            EndsWith(": Acquired, and released read lock for steps")));
    // Here both messages come as a single line, because the first does not end its line.
    EXPECT_THAT(linesOfReading({"steps", LockName::UnendedLookup}, Debug::Locks),
                ElementsAre(AllOf(HasSubstr(": Attempting to acquire read lock for steps"),
                                  EndsWith(": Acquired, and released read lock for steps"))));
}

TEST_F(Tracing, RecordsComeWithoutLinesAndCutLongNames)
{
    const std::string id(300, 'x');
    // Records of earlier tests may still be in the dump, so only what is added past this length is
    // looked at.
    const int earlier = dumpLockRecords().length();
    EXPECT_THAT(linesOfReading({id.c_str(), LockName::Job}, Debug::LockRecords), testing::IsEmpty());

    const string records = dumpLockRecords().substr(earlier);
    EXPECT_THAT(linesOf(records),
                ElementsAre(HasSubstr("request type 0"), HasSubstr("hold type 0"), HasSubstr("release type 2")));
    // The prefix "Lock for Job " takes 13 of the 127 characters kept, which leaves 114 of the 300
    // from the id. The closing quote proves that the name is cut right there.
    EXPECT_THAT(records.c_str(), HasSubstr('"' + ("Lock for Job " + id).substr(0, 127) + '"'));
}

} // namespace
