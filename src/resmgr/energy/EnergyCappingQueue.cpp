// The energy database, on LMDB.
#include "resmgr/energy/EnergyCappingQueue.h"

#include "thread/Process.h"
#include "util/Debug.h"
#include "util/Files.h"

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <lmdb.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace resmgr {

namespace {

constexpr size_t LargestFile = 256 << 20;
constexpr mode_t FileMode = 0600;
// How the trace names the operations on one record.
constexpr const char* StoreName = "int EnergyCappingQueue::store(NodeEnergyData*)";
constexpr const char* ScanName = "int EnergyCappingQueue::scan(ScanFcn_t)";
constexpr const char* DeleteName = "int EnergyCappingQueue::deleteRec(Key_t)";

MDB_val keyOf(const string& name)
{
    return {static_cast<size_t>(name.length()), const_cast<char*>(name.c_str())};
}

// The first two pages of the file each describe it: the size of its pages, and the number of the last page in use.
// The second begins where the first says a page ends. The library divides by that size and maps as many pages as
// are claimed, before it can check anything, so a damaged header could end the process or claim any size.
constexpr off_t PageSizeAt = 40;  // 4 bytes
constexpr off_t LastPageAt = 136; // 8 bytes
constexpr std::uint32_t SmallestPage = 512;
constexpr std::uint32_t LargestPage = 65536;
constexpr int DescribingPages = 2;

template <class Field>
bool readField(int descriptor, off_t offset, Field& field)
{
    return pread(descriptor, &field, sizeof field, offset) == ssize_t(sizeof field);
}

// 0 for a header of pages of one sound size that all lie within the map, and for an empty file, which the library
// makes anew.
int checkHeader(int descriptor)
{
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return errno;
    if (status.st_size == 0)
        return 0;
    std::uint32_t firstPageSize = 0;
    off_t page = 0;
    for (int described = 0; described < DescribingPages; ++described) {
        std::uint32_t pageSize = 0;
        std::uint64_t lastPage = 0;
        if (!readField(descriptor, page + PageSizeAt, pageSize) || !readField(descriptor, page + LastPageAt, lastPage))
            return MDB_INVALID;
        if (!std::has_single_bit(pageSize) || pageSize < SmallestPage || pageSize > LargestPage ||
            (described > 0 && pageSize != firstPageSize))
            return MDB_INVALID;
        if (lastPage >= LargestFile / pageSize)
            return EFBIG;
        firstPageSize = pageSize;
        page += pageSize;
    }
    return 0;
}

// What the library keeps in the file besides the records: the pages that it may use again, as lists of their numbers
// that each begin with their length.
constexpr MDB_dbi FreePages = 0;
constexpr size_t FirstRecordPage = 2; // after the two that describe the file
// A file that an honest daemon wrote is read through in far less.
constexpr long ReadingLimit = 10 * Second;

// A list of free pages that the library would take as it stands when it next writes.
bool soundFreePages(const MDB_val& list, size_t lastPage)
{
    std::vector<size_t> numbers(list.mv_size / sizeof(size_t));
    std::memcpy(numbers.data(), list.mv_data, numbers.size() * sizeof(size_t));
    return !numbers.empty() && numbers[0] < numbers.size() &&
           std::all_of(numbers.begin() + 1, numbers.begin() + 1 + numbers[0],
                       [&](size_t page) { return page >= FirstRecordPage && page <= lastPage; });
}

// Each byte of each key and value of the tree, read as the daemon would read them. 0 when it is all there.
int readTree(MDB_txn* transaction, MDB_dbi tree, size_t lastPage)
{
    MDB_cursor* cursor = nullptr;
    int error = mdb_cursor_open(transaction, tree, &cursor);
    MDB_val key, value;
    volatile unsigned char seen = 0;
    while (!error && !(error = mdb_cursor_get(cursor, &key, &value, MDB_NEXT))) {
        for (const MDB_val& read : {key, value})
            for (size_t byte = 0; byte < read.mv_size; ++byte)
                seen = seen ^ static_cast<const unsigned char*>(read.mv_data)[byte];
        if (tree == FreePages && !soundFreePages(value, lastPage))
            error = MDB_CORRUPTED;
    }
    mdb_cursor_close(cursor);
    return error == MDB_NOTFOUND ? 0 : error;
}

// In a child, which a damaged file may end in any way: the file opened as the daemon opens it, but only for
// reading, and each tree walked. 0 when the child read it all.
int readThrough(int descriptor)
{
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore); // the map of a damaged file is no use to anyone
    MDB_env* database = nullptr;
    MDB_txn* transaction = nullptr;
    MDB_dbi records = 0;
    MDB_envinfo extent{};
    int error = mdb_env_create(&database);
    if (!error)
        error = mdb_env_set_mapsize(database, LargestFile);
    if (!error)
        error = mdb_env_open(database, formatted("/proc/self/fd/%d", descriptor).c_str(),
                             MDB_NOSUBDIR | MDB_NOLOCK | MDB_RDONLY, FileMode);
    if (!error)
        error = mdb_env_info(database, &extent);
    if (!error)
        error = mdb_txn_begin(database, nullptr, MDB_RDONLY, &transaction);
    if (!error)
        error = mdb_dbi_open(transaction, nullptr, 0, &records);
    for (const MDB_dbi tree : {FreePages, records})
        if (!error)
            error = readTree(transaction, tree, extent.me_last_pgno);
    return error;
}

// 0 when a child read the file through. Otherwise the error, and what ended the child when the error cannot say it.
std::pair<int, string> readThroughApart(int descriptor)
{
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return {errno, {}};
    if (status.st_size == 0)
        return {0, {}}; // the library makes it anew
    errno = 0;
    const ChildResult reading = runInChild([descriptor] { return readThrough(descriptor); }, ReadingLimit);
    if (reading.value)
        return {*reading.value, {}};
    if (reading.waitStatus == -1 && !reading.timedOut)
        return {errno ? errno : ECHILD, {}}; // no child could be had
    constexpr const char* Unread = "The file could not be read through: its reader";
    if (reading.timedOut)
        return {MDB_CORRUPTED, formatted("%s took longer than %ld seconds", Unread, ReadingLimit / Second)};
    if (WIFSIGNALED(reading.waitStatus))
        return {MDB_CORRUPTED, formatted("%s ended by signal %d, %s", Unread, WTERMSIG(reading.waitStatus),
                                         strsignal(WTERMSIG(reading.waitStatus)))};
    return {MDB_CORRUPTED, formatted("%s ended with status %d", Unread, WEXITSTATUS(reading.waitStatus))};
}

// The library maps the file, so a page beyond the end of one that was cut short would end the process. The header
// has been checked, so the pages that it claims fit the map.
int coverAllPages(MDB_env* database)
{
    MDB_envinfo extent{};
    MDB_stat format{};
    int descriptor = -1;
    mdb_env_info(database, &extent);
    mdb_env_stat(database, &format);
    mdb_env_get_fd(database, &descriptor);
    const off_t length = off_t(extent.me_last_pgno + 1) * format.ms_psize;
    return lseek(descriptor, 0, SEEK_END) >= length || ftruncate(descriptor, length) == 0 ? 0 : errno;
}

} // namespace

void host_energy::add(double ac, double dc, time_t now)
{
    ac_eng += ac;
    ac_eng_accu += ac;
    dc_eng += dc;
    dc_eng_accu += dc;
    last_update_time = now;
}

void host_energy::resetValue(time_t now)
{
    ac_eng = dc_eng = 0;
    reset_time = now;
}

EnergyCappingQueue::EnergyCappingQueue(string fileName) : _file_name(std::move(fileName))
{
    openDatabase();
}

EnergyCappingQueue::~EnergyCappingQueue()
{
    mdb_env_close(eng_database);
}

bool EnergyCappingQueue::openDatabase()
{
    if (eng_database)
        return true;
    // The library opens the file by a name, so it is given that of the file that was checked.
    const FileDesc file = openPlainFile(_file_name, O_RDWR | O_CREAT, FileMode);
    int error = file ? checkHeader(file.fd()) : errno;
    // Damage to any other part would stop the library only once it had ended the daemon.
    string reason;
    if (!error)
        std::tie(error, reason) = readThroughApart(file.fd());
    if (!error)
        error = mdb_env_create(&eng_database);
    if (!error)
        error = mdb_env_set_mapsize(eng_database, LargestFile);
    // Only the serving resource manager uses the file, so it needs no lock file.
    if (!error)
        error = mdb_env_open(eng_database, formatted("/proc/self/fd/%d", file.fd()).c_str(), MDB_NOSUBDIR | MDB_NOLOCK,
                             FileMode);
    if (!error)
        error = coverAllPages(eng_database);
    if (error) {
        dprintfx(Debug::Always, "ERROR: Can't open the energy capping database %s, errno = %d, %s\n",
                 _file_name.c_str(), error, reason.empty() ? mdb_strerror(error) : reason.c_str());
        mdb_env_close(std::exchange(eng_database, nullptr));
        return false;
    }
    if (int descriptor; mdb_env_get_fd(eng_database, &descriptor) == 0)
        fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    dprintfx(Debug::Progress, "Open energy capping queue successfully(%p)\n", static_cast<void*>(eng_database));
    return true;
}

// The operation gives 0 or an error of the library.
template <class Operation>
bool EnergyCappingQueue::transact(unsigned flags, Operation operation)
{
    if (!openDatabase())
        return false;
    MDB_txn* transaction = nullptr;
    MDB_dbi table = 0;
    int error = mdb_txn_begin(eng_database, nullptr, flags, &transaction);
    if (!error)
        error = mdb_dbi_open(transaction, nullptr, 0, &table);
    if (!error)
        error = operation(transaction, table);
    if (error)
        mdb_txn_abort(transaction);
    else
        error = mdb_txn_commit(transaction);
    if (error)
        dprintfx(Debug::Always, "ERROR: Can't use the energy capping database %s: %s\n", _file_name.c_str(),
                 mdb_strerror(error));
    return !error;
}

bool EnergyCappingQueue::scan(const std::function<void(const string& name, const host_energy& energy)>& visit)
{
    dprintfx(Debug::Progress, "%s: Enter(%p)\n", ScanName, static_cast<const void*>(&visit));
    const bool scanned = transact(MDB_RDONLY, [&](MDB_txn* transaction, MDB_dbi table) {
        MDB_cursor* cursor = nullptr;
        int error = mdb_cursor_open(transaction, table, &cursor);
        MDB_val key, value;
        while (!error && !(error = mdb_cursor_get(cursor, &key, &value, MDB_NEXT))) {
            const string name(static_cast<const char*>(key.mv_data), key.mv_size);
            if (value.mv_size != sizeof(host_energy)) {
                dprintfx(Debug::Always, "scan: WARN: no energy data for node %s\n", name.c_str());
                continue;
            }
            dprintfx(Debug::Progress, "scan: engrgy value of %s: %p\n", name.c_str(), value.mv_data);
            host_energy energy;
            std::memcpy(&energy, value.mv_data, sizeof energy);
            visit(name, energy);
        }
        mdb_cursor_close(cursor);
        return error == MDB_NOTFOUND ? 0 : error;
    });
    dprintfx(Debug::Progress, "%s: Leave(%d)\n", ScanName, scanned ? 0 : -1);
    return scanned;
}

bool EnergyCappingQueue::store(const EnergyRecords& records)
{
    return transact(0, [&](MDB_txn* transaction, MDB_dbi table) {
        for (const auto& [name, energy] : records) {
            dprintfx(Debug::Progress, "%s: Enter(%p)\n", StoreName, static_cast<const void*>(&energy));
            MDB_val key = keyOf(name);
            MDB_val value{sizeof energy, const_cast<host_energy*>(&energy)};
            dprintfx(Debug::Progress, "store: key size %d, ptr %p, data size %d, dptr %p\n", int(key.mv_size),
                     key.mv_data, int(value.mv_size), value.mv_data);
            const int error = mdb_put(transaction, table, &key, &value, 0);
            dprintfx(Debug::Progress, "%s: Leave(%d)\n", StoreName, error);
            if (error)
                return error;
        }
        return 0;
    });
}

bool EnergyCappingQueue::removeExpired(const Strings& names)
{
    return transact(0, [&](MDB_txn* transaction, MDB_dbi table) {
        for (const string& name : names) {
            dprintfx(Debug::Progress, "remove %s from the queue\n", name.c_str());
            MDB_val key = keyOf(name);
            dprintfx(Debug::Progress, "%s: Enter(%d, %p)\n", DeleteName, int(key.mv_size), key.mv_data);
            const int error = mdb_del(transaction, table, &key, nullptr);
            dprintfx(Debug::Progress, "%s: Leave(%d)\n", DeleteName, error);
            if (error)
                return error;
        }
        return 0;
    });
}

} // namespace resmgr
