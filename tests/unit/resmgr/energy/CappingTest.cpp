// The week's energy account, and the ids by which tags are selected.
#include "config/Settings.h"
#include "resmgr/energy/EnergyCapping.h"
#include "resmgr/energy/EnergyTags.h"
#include "resmgr/energy/Week.h"
#include "tests/unit/support/LocalTime.h"
#include "tests/unit/support/Printed.h"
#include "tests/unit/support/TemporaryDirectory.h"
#include "util/UserId.h"

#include <gmock/gmock.h>
#include <regex>
#include <sys/stat.h>

using namespace resmgr;
using testing::ElementsAre;

namespace {

constexpr double Kwh = 3600000;
constexpr uid_t Administrator = 4243;

// Of the two pages that describe the file, the one with the later transaction.
off_t newerDescribingPage(int descriptor)
{
    constexpr off_t TransactionAt = 144;
    std::uint64_t first = 0, second = 0;
    if (pread(descriptor, &first, sizeof first, TransactionAt) != 8 ||
        pread(descriptor, &second, sizeof second, 4096 + TransactionAt) != 8)
        return -1;
    return second > first ? 4096 : 0;
}

Strings namesIn(const string& file)
{
    Strings names;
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
        Settings given;
        given.spool = _directory.path();
        given.energy.queueDirectory = queueDirectory;
        given.energy.cappingThreshold = on ? 1000 : 0;
        given.energy.logFile = _directory / "log";
        given.energy.s3NodePower = Kwh / 60;
        given.energy.nonComputePower = 2 * Kwh / 60;
        given.masterFile.uid = Administrator;
        Settings::install(given);
    }

    double week() const { return _capping.statistics()->ac / Kwh; }

    TemporaryDirectory _directory;
    EnergyCapping _capping;
};

TEST_F(Capping, TheWeekEndsOnceHoweverTheCyclesFall)
{
    _capping.configure(at("2026-03-07 23:56"));
    _capping.addToS3List("n1");
    _capping.capping_monitor(at("2026-03-07 23:58:30"));
    EXPECT_EQ(week(), 3);
    _capping.capping_monitor(at("2026-03-08 00:00:30")); // late: none ran in the minute itself
    EXPECT_EQ(week(), 0);
    EXPECT_EQ(_capping.statistics()->ac_accu, 9 * Kwh);
    EXPECT_EQ(_capping.statistics()->non_comp_accu, 6 * Kwh);

    _capping.removeFromS3List("n1");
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

    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    _capping.configure(at("2026-03-03 10:05"));
    ASSERT_TRUE(_capping.statistics());
    _capping.capping_monitor(at("2026-03-03 10:06"));
    EXPECT_EQ(week(), 2);
}

TEST_F(Capping, OnlyThisWeeksRecordsComeBackFromTheFile)
{
    const string file = _directory / "QvEngQueue";
    const host_energy recent{.ac_eng = 5 * Kwh, .ac_eng_accu = 50 * Kwh, .last_update_time = at("2026-03-02 00:01")};
    const host_energy old{.ac_eng = 7 * Kwh, .last_update_time = at("2026-03-01 23:59")};
    ASSERT_TRUE(EnergyCappingQueue(file).store({{"_queue_header", recent}, {"n1", recent}, {"n2", old}}));

    _capping.configure(at("2026-03-07 23:50"));
    EXPECT_EQ(week(), 5);
    EXPECT_EQ(_capping.statistics()->ac_accu, 0);
    _capping.capping_monitor(at("2026-03-07 23:59"));
    EXPECT_EQ(_directory.read("log"), "03/07/2026 23:59:00  7.00 kWh\n");

    switchTo(false);
    _capping.configure(at("2026-03-08 00:00"));
    EXPECT_THAT(namesIn(file), testing::Not(testing::Contains("n2")));
}

// A file put in the database's place, or a damaged one, is left as it stands, and capping waits for one it can use.
TEST_F(Capping, OnlyASoundFileOfItsOwnServesAsTheDatabase)
{
    const string file = _directory / "QvEngQueue";
    const string other = _directory / "other";
    const auto inPlaceOfTheFile = [&](int (*makeName)(const char*, const char*)) {
        return [=, this] {
            _directory.write("other", "the administrator's");
            ASSERT_EQ(makeName(other.c_str(), file.c_str()), 0);
        };
    };
    // The first two pages each describe the file: the size of its pages, and the number of the last page in use.
    const auto describing = [&](std::vector<off_t> pages, off_t offset, auto value) {
        return [=, this] {
            ASSERT_TRUE(EnergyCappingQueue(file).store({{"n1", host_energy{.ac_eng = 1}}}));
            FileDesc database = FileDesc::open(file.c_str(), O_RDWR);
            for (const off_t page : pages)
                ASSERT_EQ(pwrite(database.fd(), &value, sizeof value, page + offset), ssize_t(sizeof value));
        };
    };
    const auto pageSizes = [&](std::vector<off_t> pages, std::uint32_t size) { return describing(pages, 40, size); };
    const auto lastPage = [&](std::uint64_t number) { return describing({0, 4096}, 136, number); };
    // The newer of the two is the one that the file says now. Two writes make it the first, one the second.
    const auto inNewerPage = [&](int writes, off_t offset, std::uint64_t value) {
        return [=, this] {
            for (int written = 0; written < writes; ++written)
                ASSERT_TRUE(EnergyCappingQueue(file).store({{"n1", host_energy{.ac_eng = double(written)}}}));
            FileDesc database = FileDesc::open(file.c_str(), O_RDWR);
            ASSERT_EQ(newerDescribingPage(database.fd()), writes % 2 * 4096);
            ASSERT_EQ(pwrite(database.fd(), &value, sizeof value, newerDescribingPage(database.fd()) + offset), 8);
        };
    };
    const auto freeListRoot = [&](int writes, std::uint64_t page) { return inNewerPage(writes, 80, page); };
    const auto recordsRoot = [&](int writes, std::uint64_t page) { return inNewerPage(writes, 128, page); };
    // The page of the one record: where each entry begins, and where the list of those places ends.
    const auto leaf = [&](off_t offset, std::uint16_t value) {
        return [=, this] {
            ASSERT_TRUE(EnergyCappingQueue(file).store({{"n1", host_energy{.ac_eng = 1}}}));
            FileDesc database = FileDesc::open(file.c_str(), O_RDWR);
            std::uint64_t root = 0;
            ASSERT_EQ(pread(database.fd(), &root, sizeof root, newerDescribingPage(database.fd()) + 128), 8);
            ASSERT_EQ(pwrite(database.fd(), &value, sizeof value, off_t(root) * 4096 + offset), 2);
        };
    };
    // The first entry of the free list's page: the transaction that freed some pages, then how many, then which.
    const auto freedPages = [&](int word, std::uint64_t value) {
        return [=, this] {
            for (int written = 0; written < 2; ++written)
                ASSERT_TRUE(EnergyCappingQueue(file).store({{"n1", host_energy{.ac_eng = double(written)}}}));
            FileDesc database = FileDesc::open(file.c_str(), O_RDWR);
            std::uint64_t root = 0;
            std::uint16_t entry = 0, keySize = 0;
            ASSERT_EQ(pread(database.fd(), &root, sizeof root, newerDescribingPage(database.fd()) + 80), 8);
            ASSERT_EQ(pread(database.fd(), &entry, sizeof entry, off_t(root) * 4096 + 16), 2);
            ASSERT_EQ(pread(database.fd(), &keySize, sizeof keySize, off_t(root) * 4096 + entry + 6), 2);
            ASSERT_EQ(keySize, 8);
            const off_t list = off_t(root) * 4096 + entry + 8 + keySize;
            ASSERT_EQ(pwrite(database.fd(), &value, sizeof value, list + 8 * word), 8);
        };
    };
    constexpr const char* Damaged = "MDB_CORRUPTED: Located page was wrong type";
    constexpr const char* Aborted = "The file could not be read through: its reader ended by signal 6, Aborted";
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
        {"a free list at page 0 in the first page", freeListRoot(2, 0), Aborted},
        {"a free list at page 1 in the first page", freeListRoot(2, 1), Aborted},
        {"a free list at page 0 in the second page", freeListRoot(1, 0), Aborted},
        {"a free list at page 1 in the second page", freeListRoot(1, 1), Aborted},
        {"records at page 0 in the first page", recordsRoot(2, 0), Aborted},
        {"records at page 1 in the first page", recordsRoot(2, 1), Aborted},
        {"records at page 0 in the second page", recordsRoot(1, 0), Aborted},
        {"records at page 1 in the second page", recordsRoot(1, 1), Aborted},
        {"an entry beyond its page", leaf(16, 0xfff0), BusError},
        {"more entries than the page holds", leaf(12, 0xfffe), BusError},
        {"a list of more free pages than it holds", freedPages(0, 1 << 20), Damaged},
        {"a free page beyond the file", freedPages(1, 1 << 20), Damaged},
        {"a free page that describes the file", freedPages(1, 1), Damaged},
    };
    for (const auto& [what, make, reason] : cases) {
        std::filesystem::remove(file.c_str());
        std::filesystem::remove(other.c_str());
        make();
        const string stands = std::filesystem::exists(other.c_str()) ? other : file;
        const std::optional<string> before = readFile(stands);
        const auto logged = callsLoggedBy(Debug::Always, [&] { _capping.configure(at("2026-03-03 10:00")); });
        EXPECT_FALSE(_capping.statistics()) << what;
        EXPECT_TRUE(readFile(stands) == before) << what;
        EXPECT_THAT(containing(logged, std::regex("^ERROR: Can't open the energy capping database " +
                                                  std::string(file.c_str()) + ", errno = -?[0-9]+, " + reason + "\n")),
                    testing::SizeIs(1))
            << what;
    }
    std::filesystem::remove(file.c_str());
    _capping.configure(at("2026-03-03 10:00"));
    EXPECT_TRUE(_capping.statistics()) << "once the file is sound";
}

// Only the newer of the two pages that describe the file says what it holds; the daemon's next write replaces the
// other.
TEST_F(Capping, TheOlderDescriptionOfTheFileIsNeitherReadNorKept)
{
    const string file = _directory / "QvEngQueue";
    ASSERT_TRUE(EnergyCappingQueue(file).store({{"n1", host_energy{.last_update_time = at("2026-03-03 09:00")}}}));
    FileDesc database = FileDesc::open(file.c_str(), O_RDWR);
    const off_t older = 4096 - newerDescribingPage(database.fd());
    constexpr std::uint64_t DescribingPage = 1;
    for (const off_t root : {80, 128})
        ASSERT_EQ(pwrite(database.fd(), &DescribingPage, 8, older + root), 8);

    _capping.configure(at("2026-03-03 10:00"));
    ASSERT_TRUE(_capping.statistics());
    _capping.shutdown();
    EXPECT_EQ(newerDescribingPage(database.fd()), older);
    switchTo(false);
    _capping.configure(at("2026-03-03 10:01"));
    EXPECT_THAT(namesIn(file), ElementsAre("_non_comp_nodes", "_queue_header", "n1"));
}

TEST_F(Capping, TheRestoreIsTracedRecordByRecord)
{
    const string file = _directory / "QvEngQueue";
    const time_t updated = at("2026-03-02 00:01");
    const host_energy recent{.ac_eng = 5 * Kwh, .ac_eng_accu = 50 * Kwh, .last_update_time = updated};
    ASSERT_TRUE(EnergyCappingQueue(file).store({{"_queue_header", recent}, {"n1", recent}, {"n2", {}}}));

    const auto trace = traceOf([&] { _capping.configure(at("2026-03-04 12:00")); });
    const std::string restore = "int energyFromQueue(Key_t, datum, time_t)";
    const std::string queue = "int EnergyCappingQueue::";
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
    EXPECT_THAT(containing(trace, std::regex("^scan hash table: key: ")),
                ElementsAre("scan hash table: key: n01\n", "scan hash table: key: n10\n", "scan hash table: key: n05\n",
                            "scan hash table: key: _queue_header\n", "scan hash table: key: _non_comp_nodes\n"));
}

TEST_F(Capping, TheChangedRecordsAreWrittenInTheOrderTheyChanged)
{
    _capping.configure(at("2026-03-03 10:00"));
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
    setenv("CORVAL_ENERGY_CAPPING_WEEKEND", marker.c_str(), true);
    time_t now = at("2026-03-03 10:00");
    _capping.configure(now);
    for (const auto& [what, make, isRead, endsTheWeek] : cases) {
        std::filesystem::remove_all(folder.c_str());
        make();
        const auto trace = callsLoggedBy(Debug::Progress, [&] { _capping.capping_monitor(now += 60); });
        EXPECT_EQ(week() == 0, endsTheWeek) << what;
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
    _capping.takeReport(node);
    EXPECT_EQ(week(), 4);
    EXPECT_EQ(node.energy.weeklyAc, 4 * Kwh);
}

TEST(Week, BeginsOnMondayButASundayStandsAlone)
{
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
    EXPECT_EQ(kindOfId("head.example.org.12"), IdKind::Job);
    EXPECT_EQ(kindOfId("n1.12.0"), IdKind::Step);
    for (const char* id : {".1", "head", "head12", "head.12.", "head.1.2.3"})
        EXPECT_EQ(kindOfId(id), IdKind::Neither) << id;
}

} // namespace
