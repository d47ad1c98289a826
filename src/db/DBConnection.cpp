// One connection, over ODBC.
#include "db/DBConnection.h"

#include "db/DBLibrary.h"
#include "db/Odbc.h"
#include "util/Debug.h"
#include "util/FileDesc.h"
#include "util/Files.h"
#include "util/SharedFolder.h"
#include "util/UserId.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr SQLULEN LoginSeconds = 15;
// In milliseconds. For a database in a file the driver's own wait is far longer than a caller waits; a server's has no
// end.
constexpr const char* FileSource = "DSN=%s;Timeout=%d";
// It takes no lock, and reads no log: nobody writes the copy once it has its name.
constexpr const char* CopySource = "%s;Database=file:%s?mode=ro&immutable=1";
// A database in a file of root's own, which keeps the configuration of a server.
constexpr const char* FileDriver = "Driver=SQLite3";
constexpr const char* OwnFileSource = "%s;Database=%s;Timeout=%d";
// Made anew after a restart, by the first process of root's that reads the configuration.
constexpr const char* LocalFolder = "/run/corval";
constexpr const char* ServerWait = "SET lock_timeout = %d";
constexpr int SqliteIoError = 10;
constexpr int SqliteBusy = 5;
constexpr int SqliteLocked = 6;
constexpr int SqliteFull = 13;
constexpr const char* LockNotAvailable = "55P03";
constexpr const char* DiskFull = "53100";
// The files that the library makes beside the database, and gives the database's mode.
constexpr const char* CompanionFiles[] = {"-wal", "-shm", "-journal"};
// The index of the log, for as many pages of the log as a database of the configuration has. Made with its room
// taken, it lets the database be read while its file system is full.
constexpr off_t LogIndexSize = 32 * 1024;
// A failure to write with less room left than this is the file system's being full.
constexpr unsigned long LittleRoom = 1024 * 1024;
constexpr std::chrono::milliseconds BusyPause(100);
// How often a writer of the copy looks whether another has made his.
constexpr std::chrono::milliseconds CopyingPause(5);
// The names in the database's folder come and go: the log's, the journal's, the copy's. Anybody else who may write
// there could take one first, even where the folder is sticky, so its entries count as anybody's.
constexpr uid_t AnyUser = static_cast<uid_t>(-1);
// In the folder where copies are made: its lock, held while a copy is made, and the copies being made.
constexpr const char* CopyingLock = "lock";
constexpr const char* CopyingStem = "copy.";
// In the file of a database: how it begins, and where it keeps the mark of its last change (a 32-bit big-endian
// number that the library itself leaves alone and copies whole).
constexpr std::string_view FileHeader("SQLite format 3", 16);
constexpr off_t MarkOffset = 60;
// The copies of an earlier release were made beside the database, named as mkostemp names.
constexpr std::string_view BesideStem = ".";
constexpr size_t BesideRandomLength = 6;

// For the path of an address of the form "file:": "?", "#" and "%" are written as "%" and two hexadecimal digits.
string uriPath(const string& path)
{
    string written;
    for (const char character : path)
        if (character == '?' || character == '#' || character == '%')
            written.appendf("%%%02x", character);
        else
            written += character;
    return written;
}

// The folder where the file really is, or would be.
string realFolderOf(const string& file)
{
    const auto real = [](const string& path) {
        const std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), free);
        return resolved ? string(resolved.get()) : string();
    };
    if (const string resolved = real(file); !resolved.empty())
        return dirname_qv(resolved);
    const string folder = real(dirname_qv(file));
    return folder.empty() ? dirname_qv(file) : folder;
}

// Never 0, which a database that no connection of ours has changed has.
long newMark()
{
    unsigned int random = 0;
    while (getrandom(&random, sizeof random, 0) != sizeof random || (random & 0x7fffffff) == 0)
        ;
    return random & 0x7fffffff;
}

// Of the copy in that file; none when it is missing or holds no database.
std::optional<long> markOf(const string& copy)
{
    const FileDesc file(::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    unsigned char header[MarkOffset + 4] = {};
    if (!file || pread(file.fd(), header, sizeof header, 0) != sizeof header ||
        std::string_view(reinterpret_cast<const char*>(header), FileHeader.size()) != FileHeader)
        return std::nullopt;
    const unsigned char* const mark = header + MarkOffset;
    return long(mark[0]) << 24 | long(mark[1]) << 16 | long(mark[2]) << 8 | long(mark[3]);
}

// What a writer of the copy left when it was killed: its copies being made, and their journals. Only writers that hold
// the lock make them. An earlier release made them beside the database.
void removeLeftovers(int copying, const string& database)
{
    const auto removeEach = [](int folder, const auto& isLeftover) {
        const int listed = dup(folder);
        DIR* const entries = listed < 0 ? nullptr : fdopendir(listed);
        if (!entries) {
            if (listed >= 0)
                close(listed);
            return;
        }
        while (const dirent* const entry = readdir(entries))
            if (struct stat found{}; isLeftover(string(entry->d_name)) &&
                                     fstatat(folder, entry->d_name, &found, AT_SYMLINK_NOFOLLOW) == 0 &&
                                     S_ISREG(found.st_mode) && found.st_uid == geteuid())
                unlinkat(folder, entry->d_name, 0);
        closedir(entries);
    };
    removeEach(copying, [](const string& name) { return name.starts_with(CopyingStem); });
    const string stem = baseName(database) + DBConnection::CopySuffix + string(BesideStem);
    const auto madeBeside = [&stem](const string& name) {
        if (!name.starts_with(stem))
            return false;
        string random = name.substr(stem.length());
        if (random.ends_with(CompanionFiles[2]))
            random.resize(random.length() - strlen(CompanionFiles[2]));
        return random.length() == BesideRandomLength &&
               std::ranges::all_of(random, [](unsigned char c) { return isalnum(c); });
    };
    if (const FileDesc folder(::open(dirname_qv(database).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder)
        removeEach(folder.fd(), madeBeside);
}

SQLCHAR* sqlText(const string& text)
{
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
}

// The driver reads the value when the statement is executed.
SQLRETURN bindValue(SQLHANDLE statement, int number, const SqlValue& value)
{
    const auto bind = [&](int ownType, int sqlType, int size, const void* place) {
        return odbc().SQLBindParameter(statement, number, SQL_PARAM_INPUT, ownType, sqlType, size, 0,
                                       const_cast<void*>(place), size, nullptr);
    };
    if (const string* const text = std::get_if<string>(&value))
        return bind(SQL_C_CHAR, SQL_VARCHAR, text->length() + 1, text->c_str());
    if (const long* const whole = std::get_if<long>(&value))
        return bind(SQL_C_SBIGINT, SQL_BIGINT, sizeof *whole, whole);
    return bind(SQL_C_DOUBLE, SQL_DOUBLE, sizeof(double), &std::get<double>(value));
}

// A long value comes in pieces.
SQLRETURN readColumn(SQLHANDLE statement, int number, string& text)
{
    char piece[4096];
    SQLLEN left = 0;
    SQLRETURN result = SQL_SUCCESS;
    do {
        result = odbc().SQLGetData(statement, number, SQL_C_CHAR, piece, sizeof piece, &left);
        if (SQL_SUCCEEDED(result) && left != SQL_NULL_DATA && left != 0)
            text += piece;
    } while (result == SQL_SUCCESS_WITH_INFO);
    return result;
}

} // namespace

DBConnection::~DBConnection()
{
    if (!_handle)
        return;
    const EffectiveUser user(_account);
    odbc().SQLDisconnect(_handle);
    odbc().SQLFreeHandle(SQL_HANDLE_DBC, _handle);
    keepLogReady();
}

string DBConnection::localFileOf(const string& dataSource)
{
    const auto fits = [](unsigned char c) { return isalnum(c) || c == '_' || c == '-' || c == '.'; };
    if (dataSource.empty() || dataSource.starts_with(".") || !std::ranges::all_of(dataSource, fits))
        return {};
    return formatted("%s/%s.db", LocalFolder, dataSource.c_str());
}

std::unique_ptr<DBConnection> DBConnection::open(const CfglocData& location)
{
    auto connection = std::make_unique<DBConnection>(location);
    return connection->connect() ? std::move(connection) : nullptr;
}

bool DBConnection::connect()
{
    if (!DBLibrary::init() || !SQL_SUCCEEDED(odbc().SQLAllocHandle(SQL_HANDLE_DBC, odbc().environment, &_handle))) {
        _lastError = formatted("%s cannot be loaded", DBLibrary::Name);
        return false;
    }
    _account = getpwnam_qv(_location.user).value_or(Account()).uid;
    // A driver may call setlocale as it connects, which two threads must not do at once.
    static Mutex connecting;
    const MutexLock alone(connecting);
    const EffectiveUser user(_account);
    odbc().SQLSetConnectAttr(_handle, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<void*>(LoginSeconds), 0);
    if (!_ownFile.empty())
        return connectToOwnFile();
    if (const string file = DBLibrary::sourceAttribute(_location.dsn, "Database"); file.starts_with("/")) {
        if (!folderIsGuarded(file))
            return false;
        // A process that cannot be the database's account does not open a database in a file.
        if (geteuid() != _account)
            return connectToCopy(file, true);
    } else if (geteuid() != _account) {
        // Nor a server's, which keeps places for a login, and a password that users could read would let one user
        // take them all. Root's processes keep the configuration on each machine.
        const string file = localFileOf(_location.dsn);
        if (file.empty()) {
            _lastError = formatted("The name %s cannot name a file", _location.dsn.c_str());
            return false;
        }
        return folderIsGuarded(file) && connectToCopy(file, false);
    }
    if (!succeeded(odbc().SQLConnect(_handle, sqlText(_location.dsn), SQL_NTS, sqlText(_location.user), SQL_NTS,
                                     sqlText(_location.pass), SQL_NTS),
                   SQL_HANDLE_DBC, _handle))
        return false;
    char name[64] = {};
    SQLSMALLINT length = 0;
    odbc().SQLGetInfo(_handle, SQL_DBMS_NAME, name, sizeof name, &length);
    _kind = string(name) == "SQLite" ? Kind::File : string(name) == "PostgreSQL" ? Kind::Server : Kind::Other;
    return boundLockWaits();
}

bool DBConnection::connectToCopy(const string& file, bool byDataSource)
{
    // The driver takes a value up to the next ";".
    if (_location.dsn.contains(';') || file.contains(';')) {
        _lastError = formatted("The name %s or %s holds a \";\"", _location.dsn.c_str(), file.c_str());
        return false;
    }
    const string copy = file + CopySuffix;
    const string source =
        formatted(CopySource, byDataSource ? ("DSN=" + _location.dsn).c_str() : FileDriver, uriPath(copy).c_str());
    _kind = Kind::File;
    _readsCopy = true;
    if (connectBySource(source))
        return true;
    if (struct stat found{}; lstat(copy.c_str(), &found) != 0 && errno == ENOENT)
        _lastError = formatted("The copy %s of the database, which users read, does not exist yet: the commands and "
                               "daemons of %s's make it when they open the database, as qvrconfig -d run by %s does",
                               copy.c_str(), userName(_account).c_str(), userName(_account).c_str());
    return false;
}

// By a connection string that names the driver and the database itself.
bool DBConnection::connectBySource(const string& source)
{
    return succeeded(
        odbc().SQLDriverConnect(_handle, nullptr, sqlText(source), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
        SQL_HANDLE_DBC, _handle);
}

// The database and its copy are refused where anybody but the database's account could put his own in their place.
bool DBConnection::folderIsGuarded(const string& file)
{
    const string folder = realFolderOf(file);
    const Claimant claimant{_account, 0, _account, {}};
    const std::optional<Replaceable> found = replaceableOnPath(folder, AnyUser, claimant);
    if (!found)
        return true;
    _lastError =
        found->error
            ? formatted("The folder %s of the database %s cannot be read: %s", found->folder.c_str(), file.c_str(),
                        strerror(found->error))
            : formatted("The database %s is refused: the folder %s (%s, owner %s) lets users other than %s "
                        "put their own in place of its files: %s",
                        file.c_str(), found->folder.c_str(), rightsOf(found->folder, found->status).c_str(),
                        userName(found->status.st_uid).c_str(), userName(_account).c_str(), found->replacer.c_str());
    return false;
}

// Each statement of the connection then waits for another's lock at most LockWaitSeconds. The driver of a database in
// a file takes its wait from the data source, once inside the library and once more around it.
bool DBConnection::boundLockWaits()
{
    if (_kind == Kind::Server)
        execute(formatted(ServerWait, LockWaitSeconds * 1000));
    if (_kind != Kind::File)
        return true;
    // The driver takes the name up to the next ";", and such a name cannot be given to it.
    if (_location.dsn.contains(';'))
        return true;
    const string source = formatted(FileSource, _location.dsn.c_str(), LockWaitSeconds * 1000 / 2);
    odbc().SQLDisconnect(_handle);
    return connectBySource(source) && settleFile();
}

// Its folder is made when it is missing.
bool DBConnection::connectToOwnFile()
{
    if (_ownFile.contains(';')) {
        _lastError = formatted("The name %s holds a \";\"", _ownFile.c_str());
        return false;
    }
    if (mkdir(dirname_qv(_ownFile).c_str(), 0755) != 0 && errno != EEXIST) {
        _lastError = formatted("%s: %s", dirname_qv(_ownFile).c_str(), strerror(errno));
        return false;
    }
    if (!folderIsGuarded(_ownFile))
        return false;
    const string source = formatted(OwnFileSource, FileDriver, _ownFile.c_str(), LockWaitSeconds * 1000 / 2);
    _kind = Kind::File;
    return connectBySource(source) && settleFile();
}

bool DBConnection::settleFile()
{
    std::vector<SqlRow> rows;
    if (execute("PRAGMA database_list", {}, &rows) == SqlSuccess && !rows.empty() && rows[0].size() > 2)
        _file = rows[0][2];
    // The mode is kept in the file, so one that only this account may read keeps the mode it has.
    rows.clear();
    _writeAhead = execute("PRAGMA journal_mode = WAL", {}, &rows) == SqlSuccess && rows.size() == 1 &&
                  !rows[0].empty() && rows[0][0] == "wal";
    keepPrivate();
    // A database restored from a dump, or made by an earlier release, has no mark yet.
    rows.clear();
    if (!_file.empty() && execute("PRAGMA user_version", {}, &rows) == SqlSuccess && rows.size() == 1 &&
        rows[0].size() == 1 && rows[0][0] == "0")
        markChange();
    refreshCopy();
    return true;
}

// A database made by another program, or before, may be readable by others; its files take the database's mode.
// Changed by its name, the file needs no descriptor, whose closing would end the library's locks on it.
void DBConnection::keepPrivate() const
{
    for (const string& path : {_file, _file + CompanionFiles[0], _file + CompanionFiles[1], _file + CompanionFiles[2]})
        if (struct stat file{}; lstat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && (file.st_mode & 077))
            chmod(path.c_str(), file.st_mode & 07700);
}

long DBConnection::totalChanges()
{
    std::vector<SqlRow> rows;
    if (_file.empty() || execute("SELECT total_changes()", {}, &rows) != SqlSuccess || rows.size() != 1)
        return 0;
    return parseLong(rows[0].at(0)).value_or(0);
}

// A new mark: within the transaction that changed it, or alone for a database that has none yet.
bool DBConnection::markChange()
{
    return execute(formatted("PRAGMA user_version = %ld", newMark())) == SqlSuccess;
}

// Unless the copy holds the database's mark. The lock orders the writers of the copy, and each copies the database as
// it is once it holds the lock, so no copy replaces a newer one. The statement that copies cannot run inside a
// transaction.
bool DBConnection::refreshCopy()
{
    _copyError.clear();
    if (_file.empty())
        return true;
    if (!_autoCommit) {
        if (setAutoCommit(true) != SqlSuccess)
            return copyFailed(_lastError);
        const bool made = refreshCopy();
        setAutoCommit(false);
        return made;
    }
    const FileDesc lock = lockCopying(CopyingLock);
    if (!lock)
        return false;
    const FileDesc copying(::open((_file + CopyingSuffix).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!copying)
        return copyFailed(strerror(errno));
    removeLeftovers(copying.fd(), _file);
    std::vector<SqlRow> rows;
    if (execute("PRAGMA user_version", {}, &rows) != SqlSuccess || rows.size() != 1 || rows[0].size() != 1)
        return copyFailed(_lastError);
    const std::optional<long> mark = markOf(_file + CopySuffix);
    return (mark && *mark == parseLong(rows[0][0]).value_or(-1)) || writeCopy(_file + CopyingSuffix);
}

FileDesc DBConnection::lockCopying(const char* name)
{
    const EffectiveUser user(_account);
    const string folder = _file + CopyingSuffix;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return copyFailed(formatted("%s: %s", folder.c_str(), strerror(errno))), FileDesc();
    const FileDesc copying(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat made {};
    if (!copying || fstat(copying.fd(), &made) != 0)
        return copyFailed(formatted("%s: %s", folder.c_str(), strerror(errno))), FileDesc();
    if (made.st_uid != geteuid() || ((made.st_mode & 077) && fchmod(copying.fd(), 0700) != 0))
        return copyFailed(formatted("the folder %s is not %s's alone", folder.c_str(), userName(geteuid()).c_str())),
               FileDesc();
    FileDesc lock(openat(copying.fd(), name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(LockWaitSeconds);
    while (lock && flock(lock.fd(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(CopyingPause);
    if (!lock || flock(lock.fd(), LOCK_EX | LOCK_NB) != 0)
        return copyFailed(errno == EWOULDBLOCK
                              ? formatted("another process has been making it for %d seconds", LockWaitSeconds)
                              : formatted("%s/%s: %s", folder.c_str(), name, strerror(errno))),
               FileDesc();
    return lock;
}

// Made whole where nobody else can put a name, and then given the copy's.
bool DBConnection::writeCopy(const string& folder)
{
    string made = folder + "/" + CopyingStem + "XXXXXX";
    const FileDesc file(mkostemp(made.data(), O_CLOEXEC));
    const auto failed = [&](const string& reason) {
        if (file)
            unlink(made.c_str());
        return copyFailed(reason);
    };
    if (!file || fchmod(file.fd(), 0644) != 0)
        return failed(strerror(errno));
    if (execute("VACUUM INTO ?", {made}) != SqlSuccess)
        return failed(_lastError);
    if (fsync(file.fd()) != 0 || rename(made.c_str(), (_file + CopySuffix).c_str()) != 0)
        return failed(strerror(errno));
    return true;
}

bool DBConnection::copyFailed(const string& reason)
{
    _copyError = reason;
    dprintfx(Debug::Always, "The copy of the database %s cannot be made: %s\n", _file.c_str(), reason.c_str());
    return false;
}

// The last connection to close takes the files of the write-ahead log away. They come back as the database's
// account's, the index with its room taken, so that the database can be read while its file system is full.
void DBConnection::keepLogReady() const
{
    struct stat database {};
    if (!_writeAhead || _file.empty() || stat(_file.c_str(), &database) != 0)
        return;
    for (const char* const suffix : {CompanionFiles[0], CompanionFiles[1]}) {
        const FileDesc file(
            ::open((_file + suffix).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file && fchown(file.fd(), database.st_uid, database.st_gid) == 0 && suffix == CompanionFiles[1])
            posix_fallocate(file.fd(), 0, LogIndexSize);
    }
}

bool DBConnection::littleRoom() const
{
    struct statvfs room {};
    const string folder = _file.substr(0, _file.rfind('/') + 1);
    return !_file.empty() && statvfs(folder.c_str(), &room) == 0 && room.f_bfree * room.f_frsize < LittleRoom;
}

QvError DBConnection::connectError() const
{
    return QvError(formatted("%1$s: 2544-001 Cannot connect to the database defined by the DSN stanza %2$s.\n%3$s\n",
                             dprintf_command(), _location.dsn.c_str(), _lastError.c_str()));
}

bool DBConnection::succeeded(int result, int handleType, void* handle)
{
    if (SQL_SUCCEEDED(result) || result == SQL_NO_DATA)
        return true;
    SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
    SQLCHAR message[SQL_MAX_MESSAGE_LENGTH] = {};
    SQLINTEGER code = 0;
    SQLSMALLINT length = 0;
    odbc().SQLGetDiagRec(handleType, handle, 1, state, &code, message, sizeof message, &length);
    _lastError = join(split(reinterpret_cast<const char*>(message)));
    const string stateText = reinterpret_cast<const char*>(state);
    _busy = _kind == Kind::File ? code == SqliteBusy || code == SqliteLocked : stateText == LockNotAvailable;
    _full = _kind == Kind::File ? code == SqliteFull || (code == SqliteIoError && littleRoom()) : stateText == DiskFull;
    dprintfx(Debug::Database, "Database %s: %s\n", _location.dsn.c_str(), _lastError.c_str());
    return false;
}

SqlStatus DBConnection::execute(const string& statement, const SqlValues& values, std::vector<SqlRow>* rows)
{
    dprintfx(Debug::Database, "SQL: %s\n", statement.c_str());
    _busy = _full = false;
    // The driver would take a text only up to its first NUL byte, and so store another value than the one given.
    const auto holdsNulByte = [](const SqlValue& value) {
        const string* const text = std::get_if<string>(&value);
        return text && text->contains('\0');
    };
    if (std::ranges::any_of(values, holdsNulByte)) {
        _lastError = "A text that holds a NUL byte cannot be stored";
        dprintfx(Debug::Database, "Database %s: %s\n", _location.dsn.c_str(), _lastError.c_str());
        return SqlError;
    }
    const EffectiveUser user(_account);
    // The driver waits for another's lock less long before some statements than before others. A statement that
    // found the database busy changed nothing, and runs again until it has waited LockWaitSeconds in all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(LockWaitSeconds);
    while (!runStatement(statement, values, rows)) {
        if (!_busy || std::chrono::steady_clock::now() >= deadline)
            return SqlError;
        if (rows)
            rows->clear();
        std::this_thread::sleep_for(BusyPause);
    }
    return SqlSuccess;
}

bool DBConnection::runStatement(const string& statement, const SqlValues& values, std::vector<SqlRow>* rows)
{
    SQLHANDLE handle = nullptr;
    if (!succeeded(odbc().SQLAllocHandle(SQL_HANDLE_STMT, _handle, &handle), SQL_HANDLE_DBC, _handle))
        return false;
    bool good = true;
    for (size_t index = 0; good && index < values.size(); ++index)
        good = succeeded(bindValue(handle, index + 1, values[index]), SQL_HANDLE_STMT, handle);
    good = good && succeeded(odbc().SQLExecDirect(handle, sqlText(statement), SQL_NTS), SQL_HANDLE_STMT, handle) &&
           (!rows || readRows(handle, *rows));
    odbc().SQLFreeHandle(SQL_HANDLE_STMT, handle);
    return good;
}

bool DBConnection::readRows(void* statement, std::vector<SqlRow>& rows)
{
    SQLSMALLINT columns = 0;
    odbc().SQLNumResultCols(statement, &columns);
    SQLRETURN fetched = SQL_SUCCESS;
    while (SQL_SUCCEEDED(fetched = odbc().SQLFetch(statement))) {
        SqlRow& row = rows.emplace_back(columns);
        for (int column = 0; column < columns; ++column)
            if (!succeeded(readColumn(statement, column + 1, row[column]), SQL_HANDLE_STMT, statement))
                return false;
    }
    return succeeded(fetched, SQL_HANDLE_STMT, statement);
}

SqlStatus DBConnection::setAutoCommit(bool enabled)
{
    if (!enabled)
        _changesMarked = totalChanges();
    const SQLULEN mode = enabled ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    const SQLRETURN result = odbc().SQLSetConnectAttr(_handle, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<void*>(mode), 0);
    if (!succeeded(result, SQL_HANDLE_DBC, _handle))
        return SqlError;
    _autoCommit = enabled;
    return SqlSuccess;
}

SqlStatus DBConnection::endTransaction(bool commit)
{
    const EffectiveUser user(_account);
    _copyError.clear();
    // Neither the end nor the mark counts as a change.
    const long changes = totalChanges();
    const bool changed = commit && changes != _changesMarked;
    if (changed && !markChange())
        return SqlError;
    const SQLRETURN result = odbc().SQLEndTran(SQL_HANDLE_DBC, _handle, commit ? SQL_COMMIT : SQL_ROLLBACK);
    if (!succeeded(result, SQL_HANDLE_DBC, _handle))
        return SqlError;
    _changesMarked = changes;
    if (changed)
        refreshCopy();
    return SqlSuccess;
}
