// The energy database, on LMDB.
#include "resmgr/energy/EnergyCappingQueue.h"

#include "thread/Process.h"
#include "util/Debug.h"
#include "util/Files.h"

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <lmdb.h>
#include <sys/file.h>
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

// 0 for a header of pages of one sound size that all lie within the map, and for an empty file.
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

// A reader that copies a million records, far more than a cluster has nodes, needs a small part of this processor time.
// One that has neither run, nor waited to run, nor read or written a page for as long has stopped.
constexpr long CopyingLimit = 10 * Second;

string openedName(int descriptor)
{
    return formatted("/proc/self/fd/%d", descriptor);
}

// The library opens a file by its name, so it is given the name of the open file that was meant.
int openFile(MDB_env*& database, int descriptor, unsigned flags)
{
    int error = mdb_env_create(&database);
    if (!error)
        error = mdb_env_set_mapsize(database, LargestFile);
    // Only the serving resource manager uses the file, so it needs no lock file.
    if (!error)
        error = mdb_env_open(database, openedName(descriptor).c_str(), MDB_NOSUBDIR | MDB_NOLOCK | flags, FileMode);
    return error;
}

// In a child, which a damaged file may end in any way: each record of the old file (none without one), read as the
// daemon would read it, is written into the new one through the library when this gives 0. A tree whose keys are out
// of order gives MDB_KEYEXIST. What the child holds ends with it. The daemon puts the copy on the disk before it gives
// it a name, so the child does not wait for the disk: what a busy disk takes is not held against it.
int copyRecords(int old, int fresh)
{
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore); // the map of a damaged file is no use to anyone
    MDB_env* source = nullptr;
    MDB_env* target = nullptr;
    MDB_txn* reading = nullptr;
    MDB_txn* writing = nullptr;
    MDB_dbi from = 0, to = 0;
    MDB_cursor* cursor = nullptr;
    int error = openFile(target, fresh, MDB_NOSYNC);
    if (!error)
        error = mdb_txn_begin(target, nullptr, 0, &writing);
    if (!error)
        error = mdb_dbi_open(writing, nullptr, 0, &to);
    if (!error && old >= 0) {
        error = openFile(source, old, MDB_RDONLY);
        if (!error)
            error = mdb_txn_begin(source, nullptr, MDB_RDONLY, &reading);
        if (!error)
            error = mdb_dbi_open(reading, nullptr, 0, &from);
        if (!error)
            error = mdb_cursor_open(reading, from, &cursor);
        MDB_val key, value;
        while (!error && !(error = mdb_cursor_get(cursor, &key, &value, MDB_NEXT)))
            error = mdb_put(writing, to, &key, &value, MDB_APPEND);
        if (error == MDB_NOTFOUND)
            error = 0;
    }
    return error ? error : mdb_txn_commit(writing);
}

// 0 when a child copied the records. Otherwise the error, and what ended the child when the error cannot say it.
std::pair<int, string> copyApart(int old, int fresh)
{
    errno = 0;
    const ChildResult copying = runInChild([=] { return copyRecords(old, fresh); }, {CopyingLimit, CopyingLimit});
    if (copying.value)
        return {*copying.value, {}};
    if (copying.waitStatus == -1 && copying.passed == ChildResult::Limit::None)
        return {errno ? errno : ECHILD, {}}; // no child could be had
    constexpr const char* Unread = "The file could not be read through: its reader";
    if (copying.passed == ChildResult::Limit::ProcessorTime)
        return {MDB_CORRUPTED,
                formatted("%s used more than %ld seconds of processor time", Unread, CopyingLimit / Second)};
    if (copying.passed == ChildResult::Limit::Standstill)
        return {MDB_CORRUPTED,
                formatted("%s was stuck: for %ld seconds it neither ran, nor waited to run, nor read or wrote a page",
                          Unread, CopyingLimit / Second)};
    if (WIFSIGNALED(copying.waitStatus))
        return {MDB_CORRUPTED, formatted("%s ended by signal %d, %s", Unread, WTERMSIG(copying.waitStatus),
                                         strsignal(WTERMSIG(copying.waitStatus)))};
    return {MDB_CORRUPTED, formatted("%s ended with status %d", Unread, WEXITSTATUS(copying.waitStatus))};
}

bool sameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The copy's name before it takes the old one's: the old one's, this and a number that nobody can foretell.
constexpr const char* CopyPurpose = "new";

// The file that the records are copied into, beside the old one, and that only this process has opened: it has no
// name until it is whole, or, where the file system cannot make such a file, a name that nobody can foretell and at
// which nothing stood. It is locked until it takes the old one's name, so that a start beside it sees that it is
// still being written; its reader shares the lock.
class FreshFile {
public:
    FreshFile(int folder, string temporary) : _folder(folder), _temporary(std::move(temporary))
    {
        _file = FileDesc::openAt(folder, ".", O_TMPFILE | O_RDWR, FileMode);
        const bool nameless = bool(_file);
        if (!_file && (errno == EOPNOTSUPP || errno == EISDIR))
            _file = FileDesc::openAt(folder, _temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, FileMode);
        if (_file && fstat(_file.fd(), &_made) != 0)
            _made = {};
        _named = _made.st_nlink > 0;
        _usable = _made.st_ino != 0 && flock(_file.fd(), LOCK_EX | LOCK_NB) == 0;
        // A start beside it may have taken it for one that an earlier start left, before it was locked.
        if (_usable && !nameless && !holdsTheName(_temporary))
            _usable = false, errno = ENOENT;
    }
    FreshFile(const FreshFile&) = delete;
    // Unless it took the old one's place.
    ~FreshFile()
    {
        if (_named && holdsTheName(_temporary))
            unlinkat(_folder, _temporary.c_str(), 0);
    }

    int fd() const { return _file.fd(); }
    explicit operator bool() const { return _usable; }

    // The old file's owner and mode, or the daemon's own for a file that is new.
    int takeOver(const struct stat* old)
    {
        if (old && fchown(fd(), old->st_uid, old->st_gid) != 0)
            return errno;
        return fchmod(fd(), old ? old->st_mode & 0777 : FileMode) == 0 ? 0 : errno;
    }

    // Once it is whole: it is put on the disk, and the name is then that of this file, or the error says why not.
    int replace(const string& name)
    {
        if (fsync(fd()) != 0)
            return errno;
        if (!_named && linkat(AT_FDCWD, openedName(fd()).c_str(), _folder, _temporary.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return errno;
        _named = true;
        if (renameat(_folder, _temporary.c_str(), _folder, name.c_str()) != 0)
            return errno;
        _named = false;
        const FileDesc listing = FileDesc::openAt(_folder, ".", O_RDONLY | O_DIRECTORY);
        if (!listing || fsync(listing.fd()) != 0)
            return errno;
        return holdsTheName(name) ? 0 : EEXIST;
    }

private:
    bool holdsTheName(const string& name) const
    {
        struct stat found {};
        return fstatat(_folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(found, _made);
    }

    const int _folder;
    const string _temporary;
    FileDesc _file;
    struct stat _made {};
    bool _named = false;
    bool _usable = false;
};

// Names of the kind that `FreshFile` gives, beside `name`.
bool namesACopyOf(std::string_view entry, const string& name)
{
    constexpr size_t Digits = 16;
    const std::string kind = formatted("%s.%s.", name.c_str(), CopyPurpose).c_str();
    return entry.starts_with(kind) && entry.size() == kind.size() + Digits &&
           entry.find_first_not_of("0123456789abcdef", kind.size()) == std::string_view::npos;
}

// What a start that ended before its copy took the old file's name left: a plain file of the copies' kind and of an
// owner that this daemon gives them (its own, or the old file's), that nobody holds locked. Its maker held it locked
// until it ended; another that is making one now holds its own.
void removeLeftCopies(int folder, const string& name)
{
    std::vector<uid_t> owners{geteuid()};
    if (struct stat old{};
        fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) && old.st_nlink == 1)
        owners.push_back(old.st_uid);
    DIR* const entries = fdopendir(dup(folder));
    if (!entries)
        return;
    while (const dirent* entry = readdir(entries)) {
        if (!namesACopyOf(entry->d_name, name))
            continue;
        const FileDesc copy = openPlainFileIn(folder, entry->d_name, O_RDONLY);
        struct stat status {};
        struct stat named {};
        if (copy && fstat(copy.fd(), &status) == 0 && std::ranges::find(owners, status.st_uid) != owners.end() &&
            flock(copy.fd(), LOCK_SH | LOCK_NB) == 0 &&
            fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, status) &&
            unlinkat(folder, entry->d_name, 0) == 0)
            dprintfx(Debug::Progress, "Removed %s, a copy of the energy capping database that an earlier start left\n",
                     entry->d_name);
    }
    closedir(entries);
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
    if (const FileDesc folder = FileDesc::open(dirname_qv(_file_name).c_str(), O_RDONLY | O_DIRECTORY))
        removeLeftCopies(folder.fd(), baseName(_file_name));
    openDatabase();
}

EnergyCappingQueue::~EnergyCappingQueue()
{
    mdb_env_close(eng_database);
}

// The daemon writes only a file that it made: every record of the old file is copied into a new one, which then
// takes the old one's name. So neither damage that a read does not touch nor a change after the copy reaches the
// daemon's writes. A failure leaves the old file as it stands.
bool EnergyCappingQueue::openDatabase()
{
    if (eng_database)
        return true;
    const FileDesc folder = FileDesc::open(dirname_qv(_file_name).c_str(), O_RDONLY | O_DIRECTORY);
    const string name = baseName(_file_name);
    FileDesc old = folder ? openPlainFileIn(folder.fd(), name, O_RDONLY) : FileDesc();
    int error = old || (folder && errno == ENOENT) ? 0 : errno;
    struct stat status {};
    if (old && fstat(old.fd(), &status) != 0)
        error = errno;
    if (!error && old)
        error = checkHeader(old.fd());
    string reason;
    std::optional<FreshFile> fresh;
    if (!error && !fresh.emplace(folder.fd(), baseName(unforeseeableBeside(_file_name, CopyPurpose))))
        error = errno;
    // An empty file holds no records: the library would make it anew.
    if (!error)
        std::tie(error, reason) = copyApart(old && status.st_size > 0 ? old.fd() : -1, fresh->fd());
    if (!error)
        error = openFile(eng_database, fresh->fd(), 0);
    if (!error)
        error = fresh->takeOver(old ? &status : nullptr);
    if (!error)
        error = fresh->replace(name);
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
