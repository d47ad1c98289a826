// Job key sets and scheduler registrations, as they outlive a daemon and are shared between two.
#include "resmgr/JobKeySets.h"
#include "resmgr/StoredRegistrations.h"
#include "tests/unit/support/Printed.h"
#include "util/Files.h"

#include <csignal>
#include <filesystem>
#include <gmock/gmock.h>
#include <sys/resource.h>

using namespace resmgr;
using testing::ElementsAre;
using Answer = RmRegistrationParms::Answer;

namespace {

// A spool directory is made for each test, and job key sets and registrations go through its
// files. `keySets()` and `schedulers()` load a new manager each time, so a second one stands for a
// restarted daemon or for another that runs at once, and the two share nothing but the files.
// `writeKeys()` makes a keys file without a manager, to give a test a starting point of its
// choice. The tests then check the answers, the lists in memory and the bytes on disk against each
// other.
class Spool : public testing::Test {
protected:
    Spool()
    {
        // mkdtemp() writes the name it chose over the X's, so it needs an array that can be
        // changed, not a literal.
        char pattern[] = "/tmp/spool-test-XXXXXX";
        directory = mkdtemp(pattern);
    }
    ~Spool() override { std::filesystem::remove_all(directory.c_str()); }

    std::unique_ptr<JobKeySetManager> keySets() const
    {
        auto manager = std::make_unique<JobKeySetManager>();
        manager->loadJobKeySets(directory);
        return manager;
    }
    std::unique_ptr<rmdSchedulerRegistrationManager> schedulers() const
    {
        auto manager = std::make_unique<rmdSchedulerRegistrationManager>();
        manager->loadSchedulerRegistrations(directory);
        return manager;
    }
    void writeKeys(const std::vector<int>& blocks) const
    {
        ContextList<JobKeySet> sets;
        for (const int block : blocks) {
            const Ref<JobKeySet> set = makeRef<JobKeySet>();
            set->name = string("s") + block;
            // Block n starts at n times the width, so block 3 of a width of 0x10000 starts at
            // 0x30000.
            set->jobKeyRangeStart = block * JobKeySet::Width;
            sets.insert_last(set);
        }
        // `O_TRUNC` lets a test call this twice: the second set of blocks replaces the first, with
        // no tail left of a longer file.
        FileDesc file = FileDesc::open(keysPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QvStream stream(file);
        ASSERT_TRUE(stream.put(17) && sets.routeFastPath(stream) && stream.endofrecord()); // any version is read
    }
    string keysPath() const { return directory + "/keys"; }

    string directory;
};

// While it lives, no file can grow past that size.
class FullDisk {
public:
    explicit FullDisk(rlim_t size)
    {
        // A write beyond the limit raises SIGXFSZ, which would end the test program. Ignored, it
        // lets the write fail with an error that the managers can handle.
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &_before);
        // Only the soft limit is lowered. The hard one stays, so the destructor may raise the soft
        // limit again without privileges.
        const rlimit limit{size, _before.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk() { setrlimit(RLIMIT_FSIZE, &_before); }

private:
    rlimit _before{};
};

SchedulerRegistration scheduler(const char* id, int port = 1)
{
    SchedulerRegistration registration;
    registration.schedulerId = id;
    registration.schedulerHostname = "127.0.0.1";
    registration.schedulerPort = port;
    return registration;
}

Strings listed(const SchedulerRegistrationManager& manager)
{
    Strings entries;
    // The entries come in the manager's own order, which the tests compare too, so an entry that
    // is replaced shows up at the end.
    for (const SchedulerRegistration* const one : manager.getSchedulerRegistrations())
        entries.push_back(one->schedulerId + ':' + one->schedulerPort);
    return entries;
}

TEST_F(Spool, TheKeysFileHasItsFixedLayout)
{
    // The first range given is 0x10000, or 65536; the block at 0 is not handed out.
    EXPECT_EQ(keySets()->getJobKeySet("ab"), 0x10000);
    FileDesc file = FileDesc::open(keysPath().c_str(), O_RDONLY);
    QvStream stream(file);
    std::array<int, 7> head{};
    string name, marker;
    int start = 0, markerType = 0;
    ASSERT_TRUE(stream.get(head, name, start, markerType, marker));
    // The numbers are spelled out because the file outlives the daemon: one that writes them
    // differently could not share it with one that does not.
    EXPECT_THAT(head, ElementsAre(238, 0, 0, 1, QV_IntegerType, 0, 205));
    EXPECT_EQ(name + ' ' + start + ' ' + marker, "ab 65536 ENDOFCONTEXTLIST");
    EXPECT_EQ(std::filesystem::status(keysPath().c_str()).permissions(), std::filesystem::perms(0660));
}

TEST_F(Spool, TheLowestFreeRangeIsGivenUntilThereIsNone)
{
    writeKeys({3, 1});
    const auto keys = keySets();
    EXPECT_EQ(keys->getJobKeySet("s3"), 0x30000);
    // Blocks 1 and 3 are taken, so the gap at 2 is filled first, and the next request passes over
    // 3 to 4.
    EXPECT_EQ(keys->getJobKeySet("gap"), 0x20000);
    EXPECT_EQ(keys->getJobKeySet("next"), 0x40000);

    std::vector<int> allButTheLast;
    // Blocks 1 to 0x7FFE are taken, which leaves 0x7FFF. Its start, 0x7FFF0000, is the last that
    // an `int` can hold, since one block more would be 0x80000000, so the next request gets
    // nothing.
    for (int block = 1; block < 0x7FFF; ++block)
        allButTheLast.push_back(block);
    writeKeys(allButTheLast);
    const auto crowded = keySets();
    EXPECT_EQ(crowded->getJobKeySet("last"), 0x7FFF0000);
    EXPECT_EQ(crowded->getJobKeySet("too many"), std::nullopt);
}

TEST_F(Spool, NoRangeGoesToTwoSchedds)
{
    const auto one = keySets();
    // Both managers are loaded before any range is given, so the second can know of "a" only by
    // reading the file again when it is asked.
    const auto other = keySets();
    EXPECT_EQ(one->getJobKeySet("a"), 0x10000);
    EXPECT_EQ(other->getJobKeySet("b"), 0x20000);
    EXPECT_EQ(one->getJobKeySet("b"), 0x20000);
    // The first manager still holds "a" and "b" in memory: "c" gets the third range, and the new
    // file has the older ones too, as the next load shows.
    unlink(keysPath().c_str());
    EXPECT_EQ(one->getJobKeySet("c"), 0x30000);
    EXPECT_EQ(keySets()->getJobKeySet("a"), 0x10000);
}

TEST_F(Spool, ADamagedFileGivesWhatLiesBeforeTheDamage)
{
    writeKeys({5, 6});
    // The cut leaves the set s5 whole. After the file is emptied, s5 is unknown and gets the first
    // range like any new name.
    std::filesystem::resize_file(keysPath().c_str(), 52);
    EXPECT_EQ(keySets()->getJobKeySet("s5"), 0x50000);
    std::filesystem::resize_file(keysPath().c_str(), 0);
    EXPECT_EQ(keySets()->getJobKeySet("s5"), 0x10000);
}

TEST_F(Spool, WhatCannotBeSavedIsRefusedAndHarmsNothing)
{
    const auto keys = keySets();
    const auto manager = schedulers();
    keys->getJobKeySet("kept");
    manager->addSchedulerRegistration(scheduler("kept"));
    const string before = *readFile(keysPath());
    {
        // The limit is the present length of the keys file, so one more set does not fit, while
        // what is there stays readable.
        const FullDisk full(before.length());
        EXPECT_EQ(keys->getJobKeySet("lost"), std::nullopt);
        EXPECT_EQ(manager->addSchedulerRegistration(scheduler("lost")), Answer::Failed);
        // A failed replacement must leave the old entry in memory too, still with port 1, or
        // memory and file would differ.
        EXPECT_EQ(manager->addSchedulerRegistration(scheduler("kept", 2)), Answer::Failed);
    }
    EXPECT_EQ(*readFile(keysPath()), before);
    // The refused name used up no range: the next one gets the second block.
    EXPECT_EQ(keys->getJobKeySet("later"), 0x20000);
    EXPECT_THAT(listed(*manager), ElementsAre("kept:1"));
    EXPECT_THAT(listed(*schedulers()), ElementsAre("kept:1"));

    std::filesystem::remove_all(directory.c_str());
    // Without its directory the removal cannot be saved, so it is refused and the entry stays
    // listed.
    EXPECT_EQ(manager->removeSchedulerRegistration("kept"), Answer::Failed);
    EXPECT_THAT(listed(*manager), ElementsAre("kept:1"));
}

TEST_F(Spool, TwoManagersWorkOnOneSetOfRegistrations)
{
    const auto one = schedulers();
    const auto other = schedulers();
    EXPECT_EQ(one->addSchedulerRegistration(scheduler("a")), Answer::Done);
    EXPECT_EQ(other->addSchedulerRegistration(scheduler("b")), Answer::Done);
    // Registering an id again replaces its entry, which moves behind "b". That "b" is listed at
    // all shows that the first manager read what the other wrote.
    EXPECT_EQ(one->addSchedulerRegistration(scheduler("a", 2)), Answer::Done);
    EXPECT_THAT(listed(*one), ElementsAre("b:1", "a:2"));
    EXPECT_EQ(other->removeSchedulerRegistration("a"), Answer::Done);
    // The first manager last knew "a" as registered; the answer has to come from the file, from
    // which the other has removed it.
    EXPECT_EQ(one->removeSchedulerRegistration("a"), Answer::NotRegistered);
    EXPECT_THAT(listed(*schedulers()), ElementsAre("b:1")) << "the tail of the longer record is never read";
}

// Whoever could put something in a file's place must not have it read, nor written through.
TEST_F(Spool, NeitherALinkNorASecondNameIsUsedInPlaceOfAFile)
{
    const string target = directory + "/elsewhere";
    const auto linked = [&](const char* file, bool second) {
        const string path = directory + '/' + file;
        // symlink() accepts a target that does not exist and link() does not, so the dangling
        // cases are all symbolic.
        ASSERT_EQ(second ? link(target.c_str(), path.c_str()) : symlink(target.c_str(), path.c_str()), 0);
    };
    const struct {
        const char* file;
        bool second;   // a hard link, else a symbolic one
        bool dangling; // to nothing
        const char* reason;
    } cases[] = {
        {"keys", false, false, "Too many levels of symbolic links"},
        {"keys", false, true, "Too many levels of symbolic links"},
        {"keys", true, false, "Too many links"},
        {"scheduler_registrations", false, false, "Too many levels of symbolic links"},
        {"scheduler_registrations", false, true, "Too many levels of symbolic links"},
        {"scheduler_registrations", true, false, "Too many links"},
    };
    for (const auto& [file, second, dangling, reason] : cases) {
        std::filesystem::remove_all(directory.c_str());
        ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
        if (!dangling)
            writeFile(target, "the administrator's", 0600);
        linked(file, second);
        // `file` is a plain pointer, so comparing through a string_view compares the text and not
        // the address.
        const bool keys = file == std::string_view("keys");
        const auto logged = callsLoggedBy(Debug::Always, [&] {
            if (keys)
                EXPECT_EQ(keySets()->getJobKeySet("a"), std::nullopt);
            else
                EXPECT_EQ(schedulers()->addSchedulerRegistration(scheduler("a")), Answer::Failed);
        });
        const char* const what = second ? " as a second name" : dangling ? " as a link to nothing" : " as a link";
        // For a link to nothing, no value means that the target was not created through the link.
        // Otherwise its text must be unchanged.
        EXPECT_EQ(readFile(target), dangling ? std::nullopt : std::optional<string>("the administrator's"))
            << file << what;
        const std::string manager = keys ? "JobKeySetManager" : "rmdSchedulerRegistrationManager";
        const std::vector<std::string> told{formatted("Error opening file %s/%s\n", directory.c_str(), file).c_str(),
                                            manager + "::openFile() reason: " + reason + '\n'};
        // The two messages must follow each other directly, with others allowed before and after.
        // An empty result means that the pair was not found.
        EXPECT_FALSE(std::ranges::search(logged, told).empty()) << file << what;
    }
}

} // namespace
