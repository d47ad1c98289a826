// The week's energy account, and the ids by which tags are selected.
#include "config/Settings.h"
#include "resmgr/energy/EnergyCapping.h"
#include "resmgr/energy/EnergyTags.h"
#include "resmgr/energy/Week.h"
#include "tests/unit/support/BusyProcessor.h"
#include "tests/unit/support/LocalTime.h"
#include "tests/unit/support/Printed.h"
#include "tests/unit/support/TemporaryDirectory.h"
#include "util/UserId.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <gmock/gmock.h>
#include <mutex>
#include <regex>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using namespace resmgr;
using testing::ElementsAre;

namespace {

// The account is opened by `configure()`, which restores the week from an LMDB file, grows by
// `takeReport()` and `capping_monitor()`, and is written back by `shutdown()` or when capping is
// switched off. The tests hand in the times, so a week's end needs no waiting, and energies are in
// joules, 3600000 to the kWh. `Fixture` writes a database as a daemon would, and `Layout` then
// changes single bytes of it without the library. What follows is checked in the statistics, the
// log calls, the records and the names in the directory.
constexpr double Kwh = 3600000;
// A user id that is not root's. Giving files to it with chown() needs the tests to run as root.
constexpr uid_t Administrator = 4243;

// Of the two pages that describe the file, the one with the later transaction.
off_t newerDescribingPage(int descriptor)
{
    constexpr off_t TransactionAt = 144;
    std::uint64_t first = 0, second = 0;
    if (pread(descriptor, &first, sizeof first, TransactionAt) != 8 ||
        pread(descriptor, &second, sizeof second, 4096 + TransactionAt) != 8)
        return -1;
    // LMDB writes its two describing pages in turn, the second after an odd transaction and the
    // first after an even one, so the higher number marks the page in force.
    return second > first ? 4096 : 0;
}

Strings namesIn(const string& file)
{
    Strings names;
    // The names come in the order of the database's keys, byte by byte, so "_queue_header" stands
    // before "n1". Tests that compare whole lists rely on it.
    EnergyCappingQueue(file).scan([&](const string& name, const host_energy&) { names.push_back(name); });
    return names;
}

// What the code logs at the progress flag, a text for each call, with its addresses left out.
template <class Code>
std::vector<std::string> traceOf(Code code)
{
    std::vector<std::string> calls = callsLoggedBy(Debug::Progress, code);
    for (std::string& call : calls)
        call = std::regex_replace(call, std::regex("0x[0-9a-f]+"), "P");
    // Addresses differ from run to run, so each becomes P and the traces can be compared as text.
    return calls;
}

std::vector<std::string> containing(const std::vector<std::string>& calls, const std::regex& pattern)
{
    std::vector<std::string> found;
    std::ranges::copy_if(calls, std::back_inserter(found),
                         [&](const std::string& call) { return std::regex_search(call, pattern); });
    return found;
}

// A suspended node uses 1 kWh a minute, and the non-compute nodes 2.
class Capping : public testing::Test {
protected:
    Capping() { switchTo(true); }

    void switchTo(bool on, const string& queueDirectory = {})
    {
        // This installs settings and no more. The tests call `configure()` afterwards to have the
        // account take them up.
        Settings given;
        given.spool = _directory.path();
        given.energy.queueDirectory = queueDirectory;
        // A threshold of 0 is what switches capping off; 1000 is far above what the tests consume.
        given.energy.cappingThreshold = on ? 1000 : 0;
        given.energy.logFile = _directory / "log";
        // Power is in watts: 3600000 / 60 = 60000 W over 60 seconds is 1 kWh. The quotients are
        // whole numbers, so the sums are exact and the tests can compare them with EXPECT_EQ.
        given.energy.s3NodePower = Kwh / 60;
        given.energy.nonComputePower = 2 * Kwh / 60;
        given.masterFile.uid = Administrator;
        Settings::install(given);
    }

    // The statistics are empty while capping is off, so this may be called only after a
    // `configure()` that succeeded.
    double week() const { return _capping.statistics()->ac / Kwh; }

    // Declared before `_capping` and so destroyed after it: the directory still stands while the
    // account is being closed.
    TemporaryDirectory _directory;
    EnergyCapping _capping;
};

TEST_F(Capping, TheWeekEndsOnceHoweverTheCyclesFall)
{
    _capping.configure(at("2026-03-07 23:56"));
    _capping.addToS3List("n1");
    _capping.capping_monitor(at("2026-03-07 23:58:30"));
    // The first cycle after `configure()` adds one minute's use, 1 + 2 = 3 kWh, although two and a
    // half minutes have passed.
    EXPECT_EQ(week(), 3);
    _capping.capping_monitor(at("2026-03-08 00:00:30")); // late: none ran in the minute itself
    EXPECT_EQ(week(), 0);
    // The second cycle adds the two minutes since the first, 6 kWh, to the 3 before. Of the 9, the
    // non-compute nodes used three minutes at 2 kWh, which is 6.
    EXPECT_EQ(_capping.statistics()->ac_accu, 9 * Kwh);
    EXPECT_EQ(_capping.statistics()->non_comp_accu, 6 * Kwh);

    _capping.removeFromS3List("n1");
    // A minute later the new week holds just the 2 kWh of the non-compute nodes, since n1 no
    // longer sleeps, and the log still has one line: the week did not end again.
    _capping.capping_monitor(at("2026-03-08 00:01:30"));
    EXPECT_EQ(week(), 2);
    EXPECT_EQ(_directory.read("log"), "03/08/2026 00:00:30  9.00 kWh\n");
}

TEST_F(Capping, TheTimeForWhichItWasOffIsNotCharged)
{
    _capping.configure(at("2026-03-03 10:00"));
    _capping.capping_monitor(at("2026-03-03 10:01"));
    switchTo(false);
    _capping.configure(at("2026-03-03 10:02"));
    EXPECT_FALSE(_capping.statistics());
    switchTo(true);
    _capping.configure(at("2026-03-03 15:00"));
    // What the file brought back is taken off below. The cycle must add one minute's 2 kWh; the
    // five hours while it was off would have added about 600.
    const double restored = week();
    _capping.capping_monitor(at("2026-03-03 15:01"));
    EXPECT_EQ(week() - restored, 2);
}

TEST_F(Capping, StaysOffUntilAReconfigurationFindsItsFile)
{
    const string directory = _directory / "queue";
    switchTo(true, directory);
    _capping.configure(at("2026-03-03 10:00"));
    EXPECT_FALSE(_capping.statistics());

    // The missing directory is not created by the account. Once it is there, the next
    // `configure()` opens the database and the cycle after it counts one minute as usual.
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    _capping.configure(at("2026-03-03 10:05"));
    ASSERT_TRUE(_capping.statistics());
    _capping.capping_monitor(at("2026-03-03 10:06"));
    EXPECT_EQ(week(), 2);
}

TEST_F(Capping, OnlyThisWeeksRecordsComeBackFromTheFile)
{
    const string file = _directory / "QvEngQueue";
    // The week began on Monday, 2 March, at 00:00, so this record is one minute inside it, and the
    // next one, from Sunday 23:59, is a minute too old.
    const host_energy recent{.ac_eng = 5 * Kwh, .ac_eng_accu = 50 * Kwh, .last_update_time = at("2026-03-02 00:01")};
    const host_energy old{.ac_eng = 7 * Kwh, .last_update_time = at("2026-03-01 23:59")};
    ASSERT_TRUE(EnergyCappingQueue(file).store({{"_queue_header", recent}, {"n1", recent}, {"n2", old}}));

    _capping.configure(at("2026-03-07 23:50"));
    // The header and n1 hold 5 kWh each, but the week is 5 and not 10: the two are not added up.
    // The stored 50 kWh do not return in `ac_accu` either.
    EXPECT_EQ(week(), 5);
    EXPECT_EQ(_capping.statistics()->ac_accu, 0);
    // The cycle in the week's last minute adds 2 kWh to the 5 restored and closes the week with 7.
    _capping.capping_monitor(at("2026-03-07 23:59"));
    EXPECT_EQ(_directory.read("log"), "03/07/2026 23:59:00  7.00 kWh\n");

    switchTo(false);
    _capping.configure(at("2026-03-08 00:00"));
    EXPECT_THAT(namesIn(file), testing::Not(testing::Contains("n2")));
}

// The file as the library lays it out: pages of 4096 bytes, the first two each describing the file. Of those, the
// one with the later transaction gives the trees of free pages and of records, each by its flags, depth and root.
// A page begins with its flags and the ends of its list of entries and of its free space; a leaf entry is the sizes
// of its value and key, its flags, then the key and the value.
struct Layout {
    // These are counted from the start of a describing page. The two trees are described alike, 48
    // bytes apart, which is why the roots stand at 80 and 128.
    static constexpr off_t Page = 4096, FreeFlags = 44, RecordsDepth = 94, FreeRoot = 80, RecordsRoot = 128;
    // These are counted from the start of an ordinary page. From `FirstEntry` on stand 16-bit
    // offsets, one for each entry, that lead to the entries themselves.
    static constexpr off_t PageFlags = 10, EntriesEnd = 12, SpaceEnd = 14, FirstEntry = 16;

    // The file is opened as plain bytes, beside the library and its locks, so a test should have
    // let go of the database before.
    explicit Layout(const string& file) : database(FileDesc::open(file.c_str(), O_RDWR)) {}

    template <class Value>
    Value at(off_t offset) const
    {
        // A value must be returned, which rules out ASSERT here. If the read fails, the zero goes
        // on into the caller's sums and the failure is reported with the offset.
        Value value{};
        EXPECT_EQ(pread(database.fd(), &value, sizeof value, offset), ssize_t(sizeof value)) << offset;
        return value;
    }
    template <class Value>
    void put(off_t offset, Value value) const
    {
        ASSERT_EQ(pwrite(database.fd(), &value, sizeof value, offset), ssize_t(sizeof value)) << offset;
    }

    // The newer page is looked up at every call, so a change made through one field does not leave
    // a stale position for the next.
    off_t described(off_t field) const { return newerDescribingPage(database.fd()) + field; }
    off_t root(off_t tree) const { return off_t(at<std::uint64_t>(described(tree))) * Page; }
    // The numbers of the pages that the first entry of the free list holds, after their count. Its key is the
    // transaction that freed them.
    off_t freedPages() const
    {
        const off_t entry = root(FreeRoot) + at<std::uint16_t>(root(FreeRoot) + FirstEntry);
        EXPECT_EQ(at<std::uint16_t>(entry + 6), 8) << "a transaction as the key";
        // Past the 8 bytes before the key, the 8 of the transaction and the 8 of the count. The
        // count itself is therefore at `freedPages() - 8`.
        return entry + 8 + 8 + 8;
    }
    // The page that the entry of a branch points to.
    std::uint64_t child(off_t branch, int entry) const
    {
        const off_t node = branch + at<std::uint16_t>(branch + FirstEntry + 2 * entry);
        // A branch entry has no value size or flags, so all its first 6 bytes hold the page
        // number: the low 32 bits, then the next 16.
        return at<std::uint32_t>(node) | std::uint64_t(at<std::uint16_t>(node + 4)) << 32;
    }

    FileDesc database;
};

// Records written as a daemon writes them, one transaction at a time into the file that it made, so that the file
// holds lists of free pages. Records that expired last week make the restore's first write come at once, and many
// of them make it take the trees apart. Of a file that was not there, the last transaction is the `writes` + 1st.
struct Fixture {
    Strings names;
    int writes;
    int expired = 1;

    void write(const string& file) const
    {
        // Tuesday morning of the week that begins on 2 March, an hour before the time at which the
        // tests start the account, so these records are restored.
        const host_energy recent{.ac_eng = Kwh, .last_update_time = at("2026-03-03 09:00")};
        EnergyCappingQueue queue(file);
        // Storing the same names again gives them new pages and frees the old ones. A single
        // transaction would leave no earlier copies to damage.
        for (int written = 0; written < writes; ++written) {
            EnergyRecords records;
            for (const string& name : names)
                records.push_back({name, recent});
            ASSERT_TRUE(queue.store(records));
        }
        EnergyRecords old;
        for (int record = 0; record < expired; ++record)
            old.push_back({formatted("expired%03d", record), host_energy{.last_update_time = at("2026-03-01 00:00")}});
        // The expired records go in last, by a transaction of their own, so the pages freed here
        // are on the list that the restore finds.
        ASSERT_TRUE(queue.store(old));
    }
};

// Two writes and the one for the expired record make three transactions, so the second describing
// page is the newer in this file.
const Fixture OneLeaf{{"n1", "n2", "n3"}, 2};
// 300 records with names this long do not fit one page, so the root of the records is a branch
// with several leaves under it.
const Fixture Branches{[] {
                           Strings names;
                           for (int node = 0; node < 300; ++node)
                               names.push_back(formatted("node%03d.corval.test", node));
                           return names;
                       }(),
                       6};
const Fixture MostlyExpired{{"n1", "n2", "n3"}, 2, 300};

using Damage = std::function<void(const Layout&)>;

Damage describing(std::vector<off_t> pages, off_t offset, auto value)
{
    // The damage runs later, after the records have been written, so the pages and the value are
    // captured as copies. The type of `value` decides how many bytes are overwritten.
    return [=](const Layout& file) {
        for (const off_t page : pages)
            file.put(page + offset, value);
    };
}

Damage inNewerPage(off_t field, auto value)
{
    // The caller has to give the value in the width of the field, such as `std::uint16_t{4}`; a
    // plain number would spill into the field after it.
    return [=](const Layout& file) { file.put(file.described(field), value); };
}

Damage inRoot(off_t tree, off_t offset, std::uint16_t value)
{
    return [=](const Layout& file) { file.put(file.root(tree) + offset, value); };
}

Damage inFreedPages(int word, std::uint64_t value)
{
    // Word 0 is the first page number, and word -1 reaches back to the count just before it.
    return [=](const Layout& file) { file.put(file.freedPages() + 8 * word, value); };
}

// The database and whatever stands beside it under a longer name.
std::vector<std::string> besides(const TemporaryDirectory& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path().c_str()))
        if (entry.path().filename().string().starts_with("QvEngQueue"))
            names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

// A file put in the database's place, or one that cannot be read through, is left as it stands, and capping waits for
// one it can use.
TEST_F(Capping, AFileThatCannotBeReadThroughIsLeftAsItStands)
{
    const string file = _directory / "QvEngQueue";
    const string other = _directory / "other";
    const auto inPlaceOfTheFile = [&](int (*makeName)(const char*, const char*)) {
        // The link is made only when the case runs, after the files of the case before were
        // removed, or makeName() would fail on the existing name.
        return [=, this] {
            _directory.write("other", "the administrator's");
            ASSERT_EQ(makeName(other.c_str(), file.c_str()), 0);
        };
    };
    const auto damaged = [&](const Fixture& records, Damage damage) {
        return [=] {
            // The records are complete and their queue is gone when `write()` returns, so the
            // damage falls on a file that nobody holds.
            records.write(file);
            damage(Layout(file));
        };
    };
    const auto pageSizes = [&](std::vector<off_t> pages, std::uint32_t size) {
        // The page size is kept at byte 40 of each describing page, so a case can damage one of
        // the two or both alike.
        return damaged(OneLeaf, describing(pages, 40, size));
    };
    // Byte 136 holds the number of the last page. With 1 << 28 pages of 4096 bytes the file claims
    // 2 to the 40th bytes, a terabyte, while it is a few pages long.
    const auto lastPage = [&](std::uint64_t number) { return damaged(OneLeaf, describing({0, 4096}, 136, number)); };
    // The first page is the newer after an even number of transactions.
    const auto recordsAt = [&](off_t newer, std::uint64_t page) {
        // The number of writes decides which page is newer: 2 + 1 transactions end on the second
        // page, 1 + 1 on the first. The assertion below makes sure of it before the damage is
        // done.
        return damaged({OneLeaf.names, newer ? 2 : 1}, [=](const Layout& file) {
            ASSERT_EQ(file.described(0), newer);
            file.put(file.described(Layout::RecordsRoot), page);
        });
    };
    constexpr const char* Aborted = "The file could not be read through: its reader ended by signal 6, Aborted";
    // A read of a mapped page beyond the end of its file raises SIGBUS, number 7 here. An entry at
    // 0xfff0 lies almost sixteen pages past its own, beyond the end of this small file.
    constexpr const char* BusError = "The file could not be read through: its reader ended by signal 7, Bus error";
    constexpr const char* NotADatabase = "MDB_INVALID: File is not an LMDB file";
    const struct {
        const char* what;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"a link", inPlaceOfTheFile(symlink), "Too many levels of symbolic links"},
        {"a second name", inPlaceOfTheFile(link), "Too many links"},
        {"a file that claims a terabyte", lastPage(std::uint64_t(1) << 28), "File too large"},
        {"a file that claims every page", lastPage(~std::uint64_t(0)), "File too large"},
        {"pages of size 0 in the first page", pageSizes({0}, 0), NotADatabase},
        {"pages of size 0 in the second page", pageSizes({4096}, 0), NotADatabase},
        {"pages of size 0 in both", pageSizes({0, 4096}, 0), NotADatabase},
        {"pages of two sizes", pageSizes({4096}, 65536), NotADatabase},
        {"pages of a size that is no power of two", pageSizes({0, 4096}, 3000), NotADatabase},
        {"pages too large for the database", pageSizes({0, 4096}, 131072), NotADatabase},
        {"records at page 0 in the first page", recordsAt(0, 0), Aborted},
        {"records at page 1 in the first page", recordsAt(0, 1), Aborted},
        {"records at page 0 in the second page", recordsAt(4096, 0), Aborted},
        {"records at page 1 in the second page", recordsAt(4096, 1), Aborted},
        {"an entry beyond its page", damaged(OneLeaf, inRoot(Layout::RecordsRoot, 16, 0xfff0)), BusError},
        // whose places, read from the pages after it, give keys of no length here
        {"more entries than the page holds", damaged(OneLeaf, inRoot(Layout::RecordsRoot, 12, 0xfffe)),
         "MDB_BAD_VALSIZE: Unsupported size of key/DB name/data, or wrong DUPFIXED size"},
    };
    for (const auto& [what, make, reason] : cases) {
        switchTo(false);
        // Capping is switched off between the cases, so the account holds no database while the
        // file under it is exchanged.
        _capping.configure(at("2026-03-03 09:59"));
        switchTo(true);
        std::filesystem::remove(file.c_str());
        std::filesystem::remove(other.c_str());
        make();
        const std::vector<std::string> names = besides(_directory);
        // In the first two cases the name leads to the other file, which must be compared itself.
        // In the rest there is no such file and the damaged database is compared.
        const string stands = std::filesystem::exists(other.c_str()) ? other : file;
        const std::optional<string> before = readFile(stands);
        const auto logged = callsLoggedBy(Debug::Always, [&] { _capping.configure(at("2026-03-03 10:00")); });
        EXPECT_FALSE(_capping.statistics()) << what;
        // The comparison stands inside EXPECT_TRUE so that a failure does not print two whole
        // databases.
        EXPECT_TRUE(readFile(stands) == before) << what;
        EXPECT_EQ(besides(_directory), names) << what;
        // The error number may be negative, since LMDB's own codes are and those of the system are
        // not. One matching message is demanded, neither none nor a repetition.
        EXPECT_THAT(containing(logged, std::regex("^ERROR: Can't open the energy capping database " +
                                                  std::string(file.c_str()) + ", errno = -?[0-9]+, " + reason + "\n")),
                    testing::SizeIs(1))
            << what << testing::PrintToString(logged);
    }
    std::filesystem::remove(file.c_str());
    _capping.configure(at("2026-03-03 10:00"));
    EXPECT_TRUE(_capping.statistics()) << "once the file is sound";
}

// Damage that a read does not touch would end the daemon at its first write. The daemon writes only a file that it
// made from the records read, in the old one's place and with its owner and mode, so it serves, and keeps every
// record over a stop and a start.
TEST_F(Capping, EveryRecordThatIsReadComesIntoAFileOfItsOwn)
{
    const string file = _directory / "QvEngQueue";
    // An earlier copy of the one leaf, which a later write has freed.
    const auto aFreedLeaf = [](const Layout& file) {
        // The list of free pages is searched for a page that was once the leaf. Making it the root
        // again gives a tree that reads well although its page may be handed out for writing.
        const off_t list = file.freedPages();
        for (std::uint64_t entry = 0; entry < file.at<std::uint64_t>(list - 8); ++entry) {
            const std::uint64_t page = file.at<std::uint64_t>(list + 8 * entry);
            const off_t node =
                off_t(page) * Layout::Page + file.at<std::uint16_t>(page * Layout::Page + Layout::FirstEntry);
            // Flag 2 marks a leaf. Its first entry must have a key of two bytes, 6e and 31, which
            // read as one little-endian number are 0x316e.
            if (file.at<std::uint16_t>(page * Layout::Page + Layout::PageFlags) & 2 &&
                file.at<std::uint16_t>(node + 6) == 2 && file.at<std::uint16_t>(node + 8) == 0x316e) // "n1"
                return page;
        }
        ADD_FAILURE() << "no earlier leaf is free";
        return std::uint64_t{0};
    };
    const struct {
        const char* what;
        const Fixture& records;
        Damage damage;
    } cases[] = {
        {"nothing", OneLeaf, [](const Layout&) {}},
        {"a free list of sorted duplicates", OneLeaf, inNewerPage(Layout::FreeFlags, std::uint16_t{4})},
        {"records of depth 0", MostlyExpired, inNewerPage(Layout::RecordsDepth, std::uint16_t{0})},
        {"records of depth 65535", MostlyExpired, inNewerPage(Layout::RecordsDepth, std::uint16_t{0xffff})},
        {"records whose root is a free page", OneLeaf,
         [&](const Layout& file) { file.put(file.described(Layout::RecordsRoot), aFreedLeaf(file)); }},
        {"a leaf whose free space ends beyond it", OneLeaf, inRoot(Layout::RecordsRoot, Layout::SpaceEnd, 0xfff0)},
        {"a leaf whose free space ends at its last byte", OneLeaf,
         inRoot(Layout::RecordsRoot, Layout::SpaceEnd, 0xffff)},
        {"a branch whose free space ends beyond it", Branches, inRoot(Layout::RecordsRoot, Layout::SpaceEnd, 0xfff0)},
        {"a branch whose free space ends at its last byte", Branches,
         inRoot(Layout::RecordsRoot, Layout::SpaceEnd, 0xffff)},
        {"a free list at page 0", OneLeaf, inNewerPage(Layout::FreeRoot, std::uint64_t{0})},
        {"a free list at page 1", OneLeaf, inNewerPage(Layout::FreeRoot, std::uint64_t{1})},
        {"a list of more free pages than it holds", OneLeaf, inFreedPages(-1, 1 << 20)},
        {"a free page beyond the file", OneLeaf, inFreedPages(0, 1 << 20)},
        {"a free page that describes the file", OneLeaf, inFreedPages(0, 1)},
        {"a free list that names two live leaves", Branches,
         [](const Layout& file) {
             const off_t branch = file.root(Layout::RecordsRoot);
             ASSERT_EQ(file.at<std::uint16_t>(branch + Layout::PageFlags) & 1, 1) << "a branch";
             // The list is cut to two entries and both are overwritten, so it must have held two
             // at least. They then name leaves still in use, which a write by the library would
             // take for free.
             ASSERT_GE(file.at<std::uint64_t>(file.freedPages() - 8), 2u);
             file.put(file.freedPages() - 8, std::uint64_t{2});
             for (int entry = 0; entry < 2; ++entry)
                 file.put(file.freedPages() + 8 * entry, file.child(branch, entry));
         }},
    };
    for (const auto& [what, records, damage] : cases) {
        std::filesystem::remove(file.c_str());
        records.write(file);
        damage(Layout(file));
        // Owner, group and mode are made unlike those of a file that root creates, so that the
        // comparison below shows whether they were carried over.
        ASSERT_EQ(chown(file.c_str(), Administrator, Administrator), 0);
        ASSERT_EQ(chmod(file.c_str(), 0640), 0);
        struct stat old {};
        ASSERT_EQ(stat(file.c_str(), &old), 0);

        _capping.configure(at("2026-03-03 10:00"));
        ASSERT_TRUE(_capping.statistics()) << what;
        struct stat fresh {};
        ASSERT_EQ(stat(file.c_str(), &fresh), 0);
        // The old file still existed while the copy was made, so the two cannot share an inode
        // number. Equal numbers would mean that the damaged file itself went on in use.
        EXPECT_NE(fresh.st_ino, old.st_ino) << what;
        EXPECT_EQ(std::tuple(fresh.st_uid, fresh.st_gid, fresh.st_mode),
                  std::tuple(old.st_uid, old.st_gid, old.st_mode))
            << what;
        EXPECT_THAT(besides(_directory), ElementsAre("QvEngQueue")) << what;
        // Enough new nodes that the trees grow and use their free pages.
        Strings reported;
        for (int count = 0; count < 300; ++count) {
            QvMachine node;
            node.name = reported.emplace_back(formatted("new%03d", count));
            node.energy.ac = Kwh;
            _capping.takeReport(node);
        }
        // The cycle and the shutdown bring the 300 new nodes to the file. The start after them is
        // with capping off, so the records are then read by `namesIn()` from the file alone.
        _capping.capping_monitor(at("2026-03-03 10:01"));
        _capping.shutdown();
        switchTo(false);
        _capping.configure(at("2026-03-03 10:02"));

        Strings kept = namesIn(file);
        EXPECT_THAT(kept, testing::IsSupersetOf(records.names)) << what;
        EXPECT_THAT(kept, testing::IsSupersetOf(reported)) << what;
        EXPECT_THAT(kept, testing::IsSupersetOf({"_queue_header", "_non_comp_nodes"})) << what;
        EXPECT_FALSE(std::ranges::any_of(kept, [](const string& name) { return name.starts_with("expired"); })) << what;
        // The checks above would pass with extra records too. The count rules them out: for the
        // single leaf it is 3 + 300 + 2 = 305, the last two being the account's own.
        EXPECT_EQ(kept.size(), records.names.size() + reported.size() + 2) << what;
        switchTo(true);
    }
}

// The owner of the file may change it while the daemon starts: the header that was checked is then no longer the one
// that the library reads. Only the reader can be ended by that.
TEST_F(Capping, AFileChangedWhileItIsReadEndsNothingButItsReader)
{
    const string file = _directory / "QvEngQueue";
    const string good = _directory / "good";
    OneLeaf.write(good);
    // The lock covers both the descriptor and the writes through it, so the thread cannot write to
    // a descriptor that has been closed or whose number was given to another file.
    std::mutex targetLock;
    int target = -1;
    std::atomic<bool> done = false;
    std::thread owner([&] {
        // The exclusive or turns the page size from 0 to 4096 and back, so the header is bad and
        // good by turns and the reader may meet either, or a change between two looks.
        for (std::uint32_t size = 0; !done; size ^= 4096) {
            const std::lock_guard hold(targetLock);
            for (const off_t page : {0, 4096})
                if (target >= 0)
                    pwrite(target, &size, sizeof size, page + 40);
        }
    });
    int refused = 0;
    for (int start = 0; start < 50; ++start) {
        std::filesystem::copy_file(good.c_str(), file.c_str(), std::filesystem::copy_options::overwrite_existing);
        // This descriptor stays with the file that was opened, even after a copy has taken its
        // name. The thread's later writes therefore miss the file that the account goes on with.
        FileDesc old = FileDesc::open(file.c_str(), O_RDWR);
        std::unique_lock hold(targetLock);
        target = old.fd();
        hold.unlock();
        const auto logged = callsLoggedBy(Debug::Always, [&] { _capping.configure(at("2026-03-03 10:00")); });
        hold.lock();
        // The thread is told to stop before `old` is closed at the end of the round.
        target = -1;
        hold.unlock();
        // Either outcome is allowed, as it depends on the moment of the change. If the file was
        // accepted all its records must be there, and if not, one message must say so.
        if (_capping.statistics()) {
            switchTo(false);
            _capping.configure(at("2026-03-03 10:01"));
            switchTo(true);
            EXPECT_THAT(namesIn(file), testing::IsSupersetOf(OneLeaf.names));
        } else {
            ++refused;
            EXPECT_THAT(containing(logged, std::regex("^ERROR: Can't open the energy capping database")),
                        testing::SizeIs(1));
        }
    }
    done = true;
    owner.join();
    // How many starts were refused is a matter of timing, so it is noted in the test's report and
    // not judged.
    RecordProperty("refused", refused);
}

// Records of that many nodes, in one write.
void writeNodes(const string& file, int count)
{
    EnergyRecords records;
    // Leading zeros make the names' order that of the numbers, and seven digits are enough for the
    // million nodes used below.
    for (int node = 0; node < count; ++node)
        records.push_back({formatted("node%07d", node), {.ac_eng = 1, .last_update_time = at("2026-03-03 09:00")}});
    ASSERT_TRUE(EnergyCappingQueue(file).store(records));
}

// A reader is judged by what it does, so one that waits its turn on a busy processor reads a large file through,
// however long the clock says that it took.
TEST_F(Capping, ALargeFileIsReadThroughOnABusyProcessor)
{
    constexpr int Records = 1000000;
    const string file = _directory / "QvEngQueue";
    writeNodes(file, Records);
    // The processor time of the children that have ended.
    const auto childrensTime = [] {
        rusage used{};
        // RUSAGE_CHILDREN covers children that have ended and been waited for, so the difference
        // of two calls is the time of the reader between them.
        getrusage(RUSAGE_CHILDREN, &used);
        return used.ru_utime.tv_sec + used.ru_stime.tv_sec + (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    };
    const double before = childrensTime();
    ASSERT_TRUE(EnergyCappingQueue(file).opened());
    // So many share its processor that its reader waits more than 12 seconds of the clock.
    const int others = std::clamp(int(std::ceil(12 / (childrensTime() - before))), 1, 200);

    const auto started = std::chrono::steady_clock::now();
    bool opened = false;
    std::vector<std::string> logged;
    {
        // The load lasts as long as this block and is gone before the time and the result are
        // judged.
        const BusyProcessor busy(others);
        ASSERT_EQ(busy.size(), size_t(others));
        logged = callsLoggedBy(Debug::Always, [&] { opened = EnergyCappingQueue(file).opened(); });
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    RecordProperty("others", others);
    RecordProperty("seconds", int(took));
    EXPECT_TRUE(opened) << testing::PrintToString(logged);
    // Ten seconds is how long a stuck reader is given, so a limit by the clock would have ended
    // this one. Less would leave the test proving nothing.
    EXPECT_GT(took, 10) << "the reader waited for its turn";
    EXPECT_EQ(namesIn(file).size(), size_t(Records));
}

// A reader that stops, as one does on a disk that no longer answers, is ended, and the file is left as it stands.
TEST_F(Capping, AReaderThatStopsIsEnded)
{
    const string file = _directory / "QvEngQueue";
    // The file is large so that its reader runs long enough for the thread below to find and stop
    // it.
    writeNodes(file, 300000);
    const std::optional<string> before = readFile(file);
    // The list holds the children of one thread, and gettid() is called here because the reader is
    // started from this thread, not from the one that stops it.
    const string children = formatted("/proc/self/task/%d/children", int(gettid()));
    std::atomic<bool> stopped = false;
    std::thread stopper([&] {
        // The loop gives up after ten seconds, so join() returns even if no reader was ever seen.
        for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             !stopped && std::chrono::steady_clock::now() < giveUp;)
            if (const pid_t reader = std::atoi(readFile(children).value_or("").c_str()); reader > 0)
                stopped = kill(reader, SIGSTOP) == 0;
    });
    const auto logged = callsLoggedBy(Debug::Always, [&] { _capping.configure(at("2026-03-03 10:00")); });
    stopper.join();
    // If no reader was stopped, the checks below would say nothing about a stuck one.
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(_capping.statistics());
    EXPECT_THAT(containing(logged, std::regex("its reader was stuck: for 10 seconds it neither ran, nor waited to run, "
                                              "nor read or wrote a page\n$")),
                testing::SizeIs(1))
        << testing::PrintToString(logged);
    EXPECT_TRUE(readFile(file) == before);
    EXPECT_THAT(besides(_directory), ElementsAre("QvEngQueue"));
}

// A start that is killed before its copy takes the old file's name leaves the copy. The next start removes such copies
// and nothing else: not one that another start is writing now, nor a file of another kind, owner or name.
TEST_F(Capping, AStartRemovesTheCopiesThatAnEarlierStartLeft)
{
    const string file = _directory / "QvEngQueue";
    const string elsewhere = _directory / "elsewhere";
    const auto copyNamed = [&](const string& name, uid_t owner) {
        std::filesystem::copy_file(file.c_str(), name.c_str());
        ASSERT_EQ(chown(name.c_str(), owner, owner), 0);
    };
    // The name is drawn when the case runs and not when the table is built, so three copies in one
    // case get three names.
    const auto aCopy = [&](uid_t owner) { return [=] { copyNamed(unforeseeableBeside(file, "new"), owner); }; };
    // Each of the names used below misses sixteen small hexadecimal digits after `QvEngQueue.new.`
    // in one respect: 15 digits, capitals, 17 digits, another word in the middle, a suffix, or
    // another database. A looser match would remove somebody's file.
    const auto named = [&](const char* name) { return [=, this] { copyNamed(_directory / name, RootUid); }; };
    // Holds it as a start that writes it does, until the end of the case.
    pid_t writer = -1;
    const auto beingWritten = [&] {
        const string name = unforeseeableBeside(file, "new");
        copyNamed(name, RootUid);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        if ((writer = fork()) == 0) {
            const int copy = open(name.c_str(), O_RDWR);
            // The child takes the lock first and then writes the byte, so the parent goes on only
            // when the lock is held. pause() keeps it until the child is killed, and _exit() keeps
            // the child out of the test program's own ending.
            _exit(copy >= 0 && flock(copy, LOCK_EX) == 0 && write(ready[1], "", 1) == 1 ? pause() : 1);
        }
        char written;
        ASSERT_EQ(read(ready[0], &written, 1), 1);
        close(ready[0]);
        close(ready[1]);
    };
    const auto inPlace = [&](int (*makeName)(const char*, const char*)) {
        return [=] { ASSERT_EQ(makeName(elsewhere.c_str(), unforeseeableBeside(file, "new").c_str()), 0); };
    };
    const auto aFolder = [&] { ASSERT_EQ(mkdir(unforeseeableBeside(file, "new").c_str(), 0700), 0); };
    const auto aPipe = [&] { ASSERT_EQ(mkfifo(unforeseeableBeside(file, "new").c_str(), 0600), 0); };
    const struct {
        const char* what;
        std::vector<std::function<void()>> make;
        bool removed;
    } cases[] = {
        {"three copies that killed starts left", {aCopy(RootUid), aCopy(RootUid), aCopy(RootUid)}, true},
        {"a copy that had taken the old file's owner", {aCopy(Administrator)}, true},
        {"a copy that another start is writing now", {beingWritten}, false},
        {"a copy of another owner", {aCopy(Administrator + 1)}, false},
        {"a link to a file elsewhere", {inPlace(symlink)}, false},
        {"a second name of a file elsewhere", {inPlace(link)}, false},
        {"a folder", {aFolder}, false},
        {"a pipe", {aPipe}, false},
        {"files of other names",
         {named("QvEngQueue.new.0123456789abcde"), named("QvEngQueue.new.0123456789ABCDEF"),
          named("QvEngQueue.new.0123456789abcdef0"), named("QvEngQueue.aside.0123456789abcdef"),
          named("QvEngQueue.new.0123456789abcdef.x"), named("other.new.0123456789abcdef")},
         false},
    };
    const auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(_directory.path().c_str()))
            names.push_back(entry.path().filename());
        std::ranges::sort(names);
        return names;
    };
    for (const auto& [what, make, removed] : cases) {
        // A case may leave a folder, a pipe or a link, so everything in the directory is removed,
        // and each case begins with the same two files.
        for (const auto& entry : std::filesystem::directory_iterator(_directory.path().c_str()))
            std::filesystem::remove_all(entry.path());
        OneLeaf.write(file);
        // With the database owned by the administrator, copies of root's and of the
        // administrator's count as a start's own, and one of the next user id does not.
        ASSERT_EQ(chown(file.c_str(), Administrator, Administrator), 0);
        _directory.write("elsewhere", "the administrator's");
        for (const auto& making : make)
            making();
        struct stat old {};
        ASSERT_EQ(stat(file.c_str(), &old), 0);
        const std::vector<std::string> before = entries();

        _capping.configure(at("2026-03-03 10:00"));
        EXPECT_TRUE(_capping.statistics()) << what;
        const std::vector<std::string> onlyTheFiles = {"QvEngQueue", "elsewhere"};
        // Where nothing may be removed, the list must be the one from before the start, which also
        // shows that the start's own copy did not remain.
        EXPECT_EQ(entries(), removed ? onlyTheFiles : before) << what;
        EXPECT_EQ(_directory.read("elsewhere"), "the administrator's") << what;
        struct stat fresh {};
        ASSERT_EQ(stat(file.c_str(), &fresh), 0);
        EXPECT_NE(fresh.st_ino, old.st_ino) << what;
        if (writer > 0) {
            // The number is reset to -1 in the same step, so the next case does not signal a
            // process that is gone. wait() then collects the child.
            kill(std::exchange(writer, -1), SIGKILL);
            wait(nullptr);
        }
        switchTo(false);
        _capping.configure(at("2026-03-03 10:01"));
        switchTo(true);
    }
}

// Only the newer of the two pages that describe the file says what it holds, and the copy keeps neither.
TEST_F(Capping, TheOlderDescriptionOfTheFileIsNeitherReadNorKept)
{
    const string file = _directory / "QvEngQueue";
    OneLeaf.write(file);
    {
        const Layout damaged(file);
        // The newer page is at 0 or at 4096, so the difference from 4096 is the other one.
        const off_t older = 4096 - damaged.described(0);
        // Page 1 is itself a describing page. As a root in the newer description it ends the
        // reader, so a start that succeeds has not followed the older one.
        for (const off_t root : {Layout::FreeRoot, Layout::RecordsRoot})
            damaged.put(older + root, std::uint64_t{1});
    }

    _capping.configure(at("2026-03-03 10:00"));
    ASSERT_TRUE(_capping.statistics());
    _capping.shutdown();
    const Layout copy(file);
    // Both pages of the new file are examined, since the damaged roots could have been carried
    // over into the one that is not in force.
    for (const off_t page : {0, 4096})
        for (const off_t root : {Layout::FreeRoot, Layout::RecordsRoot})
            EXPECT_NE(copy.at<std::uint64_t>(page + root), 1u) << page << " " << root;
    switchTo(false);
    _capping.configure(at("2026-03-03 10:01"));
    EXPECT_THAT(namesIn(file), ElementsAre("_non_comp_nodes", "_queue_header", "n1", "n2", "n3"));
}

TEST_F(Capping, TheRestoreIsTracedRecordByRecord)
{
    const string file = _directory / "QvEngQueue";
    const time_t updated = at("2026-03-02 00:01");
    const host_energy recent{.ac_eng = 5 * Kwh, .ac_eng_accu = 50 * Kwh, .last_update_time = updated};
    // The record of n2 is empty, with an update time of 0, so it belongs to no current week and is
    // the one that the restore deletes.
    ASSERT_TRUE(EnergyCappingQueue(file).store({{"_queue_header", recent}, {"n1", recent}, {"n2", {}}}));

    const auto trace = traceOf([&] { _capping.configure(at("2026-03-04 12:00")); });
    const std::string restore = "int energyFromQueue(Key_t, datum, time_t)";
    const std::string queue = "int EnergyCappingQueue::";
    // Of the trace only the dump lines and the entering and leaving of functions are compared. The
    // three records come in key order: the header and n2 give no dump, n1 does, with 5 * 3600000 =
    // 18000000 joules. The 2 in deleteRec is the length of the key "n2".
    EXPECT_THAT(containing(trace, std::regex("^(CAP|int [a-zA-Z:]+\\(.*\\): (Enter|Leave))")),
                testing::ElementsAreArray<std::string>({
                    queue + "readEnergyQueue(): Enter.\n",
                    queue + "scan(ScanFcn_t): Enter(P)\n",
                    restore + ": Enter(P)\n",
                    restore + ": Leave(0)\n",
                    restore + ": Enter(P)\n",
                    "CAP: Dump the node energy data for node:(n1,P)\n",
                    "CAP: Time to S3: 0 update Flag: 1 m_flag: 0\n",
                    "CAP: AC: 18000000.000000, 5.000000 kWh DC: 0.000000\n",
                    "CAP: AC ACCU: 180000000.000000, 50.000000 kWh DC ACCU: 0.000000\n",
                    formatted("CAP: First: 0 Last: %ld Reset: 0\n", updated).c_str(),
                    "CAP: End Dump(P)\n",
                    restore + ": Leave(0)\n",
                    restore + ": Enter(P)\n",
                    restore + ": Leave(0)\n",
                    queue + "scan(ScanFcn_t): Leave(0)\n",
                    queue + "deleteRec(Key_t): Enter(2, P)\n",
                    queue + "deleteRec(Key_t): Leave(0)\n",
                    queue + "readEnergyQueue(): Leave(0).\n",
                }));
    EXPECT_THAT(namesIn(file), ElementsAre("_queue_header", "n1"));
}

TEST_F(Capping, TheWeekEndWalksTheTableInItsOwnOrder)
{
    _capping.configure(at("2026-03-07 23:50"));
    for (const char* name : {"n10", "n05", "n01"}) { // n10 and n05 share a bucket
        QvMachine node;
        node.name = name;
        node.energy.ac = Kwh;
        _capping.takeReport(node);
    }
    const auto trace = traceOf([&] { _capping.capping_monitor(at("2026-03-07 23:59")); });
    // The table is walked by buckets, so n01 comes before the n10 that was reported first. Within
    // the shared bucket n10 stays ahead of n05, as they were reported.
    EXPECT_THAT(containing(trace, std::regex("^scan hash table: key: ")),
                ElementsAre("scan hash table: key: n01\n", "scan hash table: key: n10\n", "scan hash table: key: n05\n",
                            "scan hash table: key: _queue_header\n", "scan hash table: key: _non_comp_nodes\n"));
}

TEST_F(Capping, TheChangedRecordsAreWrittenInTheOrderTheyChanged)
{
    _capping.configure(at("2026-03-03 10:00"));
    // Node n2 changes twice, but is listed and written once, at the place of its first change and
    // so before n1.
    for (const char* name : {"n2", "n1", "n2"}) {
        QvMachine node;
        node.name = name;
        node.energy.ac = Kwh;
        _capping.takeReport(node);
    }
    const auto trace = traceOf([&] { _capping.shutdown(); });
    EXPECT_THAT(containing(trace, std::regex("^capping_monitor: updated list: ")),
                ElementsAre("capping_monitor: updated list: _non_comp_nodes n2 n1 _queue_header \n"));
    EXPECT_THAT(containing(trace, std::regex("^EnergyCappingThread\\(\\): write ")),
                ElementsAre("EnergyCappingThread(): write _non_comp_nodes(P) data to the queue\n",
                            "EnergyCappingThread(): write n2(P) data to the queue\n",
                            "EnergyCappingThread(): write n1(P) data to the queue\n",
                            "EnergyCappingThread(): write _queue_header(P) data to the queue\n"));
}

// A user who can write where the marker lies must not end the week, nor read a file through it.
TEST_F(Capping, OnlyAPlainFileOfRootOrTheAdministratorEndsTheWeek)
{
    const string folder = _directory / "wk";
    const string marker = folder + "/weekend";
    const string home = _directory / "home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    // This file would end the week if it stood in the marker's place itself: it is root's and says
    // yes. What refuses it in the cases below is the way that leads to it.
    const string elsewhere = _directory.write("home/weekend", "yes\n");
    const auto inFolder = [&](std::function<void()> make) {
        return [=] {
            ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
            make();
        };
    };
    const auto written = [&](const char* text, uid_t owner) {
        return inFolder([=, this] {
            _directory.write("wk/weekend", text);
            ASSERT_EQ(chown(marker.c_str(), owner, 0), 0);
        });
    };
    const struct {
        const char* what;
        std::function<void()> make;
        bool isRead;
        // The two differ for root's "no", which is read and changes nothing. "YES, now" ends the
        // week, so neither capitals nor the words after it matter.
        bool endsTheWeek;
    } cases[] = {
        {"root's", written("YES, now\n", RootUid), true, true},
        {"the administrator's", written("yes", Administrator), true, true},
        {"root's no", written("no\n", RootUid), true, false},
        {"a user's", written("yes\n", Administrator + 1), false, false},
        {"a link to root's", inFolder([&] { ASSERT_EQ(symlink(elsewhere.c_str(), marker.c_str()), 0); }), false, false},
        {"root's in a folder that is a link", [&] { ASSERT_EQ(symlink(home.c_str(), folder.c_str()), 0); }, false,
         false},
        {"a second name of root's", inFolder([&] { ASSERT_EQ(link(elsewhere.c_str(), marker.c_str()), 0); }), false,
         false},
        {"a pipe, which nobody writes", inFolder([&] { ASSERT_EQ(mkfifo(marker.c_str(), 0666), 0); }), false, false},
        {"a folder", inFolder([&] { ASSERT_EQ(mkdir(marker.c_str(), 0755), 0); }), false, false},
    };
    // The variable belongs to the whole process, so it is unset again at the end, or later tests
    // would look for this marker too.
    setenv("CORVAL_ENERGY_CAPPING_WEEKEND", marker.c_str(), true);
    time_t now = at("2026-03-03 10:00");
    _capping.configure(now);
    for (const auto& [what, make, isRead, endsTheWeek] : cases) {
        std::filesystem::remove_all(folder.c_str());
        make();
        // A case is one cycle, a minute after the one before. It adds 2 kWh, so the week can be 0
        // afterwards only if this cycle ended it. A pipe that was opened and waited on would hang
        // the test here.
        const auto trace = callsLoggedBy(Debug::Progress, [&] { _capping.capping_monitor(now += 60); });
        EXPECT_EQ(week() == 0, endsTheWeek) << what;
        // The flag is compared as a number: a marker that counts is read exactly once, any other
        // not at all.
        EXPECT_EQ(containing(trace, std::regex("^capping_monitor\\(\\): \\[FVT\\] read ")).size(), isRead) << what;
    }
    unsetenv("CORVAL_ENERGY_CAPPING_WEEKEND");
}

TEST_F(Capping, EachReportIsCountedOnce)
{
    _capping.configure(time(nullptr));
    QvMachine node;
    node.name = "n1";
    node.energy.ac = 4 * Kwh;
    _capping.takeReport(node);
    // The same node object is given twice. The week must be 4 kWh and not 8, and the node gets its
    // weekly sum written back.
    _capping.takeReport(node);
    EXPECT_EQ(week(), 4);
    EXPECT_EQ(node.energy.weeklyAc, 4 * Kwh);
}

TEST(Week, BeginsOnMondayButASundayStandsAlone)
{
    // Monday is 2 March 2026. Saturday the 7th still goes back to it, while Sunday the 8th begins
    // at its own midnight, which fits a week whose account closes on Saturday night.
    const char* const cases[][2] = {{"2026-03-02 09:00", "2026-03-02 00:00"},
                                    {"2026-03-07 23:00", "2026-03-02 00:00"},
                                    {"2026-03-08 09:00", "2026-03-08 00:00"}};
    for (const auto& [now, start] : cases)
        EXPECT_EQ(getStartTimeOfWeek(at(now)), at(start)) << now;

    const time_t wednesday = at("2026-03-04 09:00");
    EXPECT_THAT(
        traceOf([&] { getStartTimeOfWeek(wednesday); }),
        ElementsAre(
            formatted("getStartTimeOfWeek(): %ld\n", wednesday).c_str(),
            formatted("getStartTimeOfWeek(): %ld, Mon Mar  2 00:00:00 2026\n", at("2026-03-02 00:00")).c_str()));
}

TEST(EnergyTags, IdsAreToldApartByTheirDots)
{
    // One number after the last dot makes a job, whatever dots the host name has, and two make a
    // step, as 12 and 0 do after n1. Three numbers, an empty part, a missing host or no dot before
    // the number make neither.
    EXPECT_EQ(kindOfId("head.example.org.12"), IdKind::Job);
    EXPECT_EQ(kindOfId("n1.12.0"), IdKind::Step);
    for (const char* id : {".1", "head", "head12", "head.12.", "head.1.2.3"})
        EXPECT_EQ(kindOfId(id), IdKind::Neither) << id;
}

} // namespace
