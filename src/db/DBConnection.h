// Connections to the database, and the process's pool of them.
#pragma once

#include "db/Cfgloc.h"
#include "util/FileDesc.h"
#include "util/Mutex.h"
#include "util/QvError.h"
#include "util/Text.h"

#include <memory>
#include <sys/types.h>
#include <variant>

// The statuses of database operations.
enum SqlStatus : int { SqlSuccess = 0, SqlNoData = 100, SqlError = -1 };

// What stands for a "?" of a statement.
using SqlValue = std::variant<long, double, string>;
using SqlValues = std::vector<SqlValue>;
// A row of a result, as texts. NULL is the empty text.
using SqlRow = Strings;

// Used by one thread at a time. In a process that may switch users it works as the account that has the name of the
// database user, and else as root, whoever the calling thread is: that decides access to a database in a file, and
// to a server that knows its local peers.
//
// A statement waits for another's lock at most LockWaitSeconds, and then fails as busy.
//
// A database in a file is its account's alone, and so are the files of its log: a process of another user could take
// a lock on any file that it may open, and hold every change up. That account's connections keep the database in
// write-ahead mode, and after each change that they commit they write a copy of it anew, beside it, for all to read.
// Every other process reads the copy, without a lock: the copy is made whole in a folder of the account's own and then
// renamed over the old one, so that a reader sees the one or the other, and no reader can hold up anyone. A copy is
// stale when the mark of the change that it holds is not the database's: each change that commits marks the database
// anew. Neither the database nor its copy is opened in a folder where anyone but its account could put a name.
class DBConnection {
public:
    static constexpr int LockWaitSeconds = 10;
    // The copy's name is the database's with this added.
    static constexpr const char* CopySuffix = "-copy";
    // The folder of the account's own where copies are made.
    static constexpr const char* CopyingSuffix = "-copying";

    explicit DBConnection(CfglocData location) : _location(std::move(location)) {}
    // To a database in the file of that name, of root's, with the configuration of the data source.
    DBConnection(CfglocData location, string file) : _location(std::move(location)), _ownFile(std::move(file)) {}
    DBConnection(const DBConnection&) = delete;
    ~DBConnection();

    // A connection to that database; null when it cannot be had.
    static std::unique_ptr<DBConnection> open(const CfglocData& location);
    // Where the processes of root's on each machine keep the configuration of a database server in a file, whose copy
    // users read. Empty when the name of the data source cannot name a file.
    static string localFileOf(const string& dataSource);

    bool connect();
    const CfglocData& location() const { return _location; }
    // What the driver said about the last failure.
    const string& lastError() const { return _lastError; }
    // Whether it failed because another held a lock for longer than a statement waits.
    bool busy() const { return _busy; }
    // Whether it failed because the file system that holds the database is full.
    bool full() const { return _full; }
    // Message 2544-001, and the reason.
    QvError connectError() const;
    // Whether it reads the copy of a database in a file, which cannot be changed.
    bool readsCopy() const { return _readsCopy; }
    // Whether it is a connection to a database that is not in a file.
    bool onServer() const { return _kind != Kind::File; }
    // The account whose alone a database in a file is.
    uid_t account() const { return _account; }
    // Why the copy of what the last commit changed could not be made; empty when it was, or nothing changed.
    const string& copyError() const { return _copyError; }
    // For a database in a file, the lock of that name in the folder of its account's own where copies are made,
    // which is made when it is missing. Waits for another's at most LockWaitSeconds. Invalid when it cannot be had,
    // and then copyError() tells why.
    FileDesc lockCopying(const char* name);

    SqlStatus execute(const string& statement, const SqlValues& values = {}, std::vector<SqlRow>* rows = nullptr);
    SqlStatus setAutoCommit(bool enabled);
    SqlStatus endTransaction(bool commit);

private:
    enum class Kind { Other, File, Server };

    bool succeeded(int result, int handleType, void* handle);
    bool runStatement(const string& statement, const SqlValues& values, std::vector<SqlRow>* rows);
    bool readRows(void* statement, std::vector<SqlRow>& rows);
    bool connectBySource(const string& source);
    bool connectToCopy(const string& file, bool byDataSource);
    bool connectToOwnFile();
    bool settleFile();
    bool folderIsGuarded(const string& file);
    bool boundLockWaits();
    void keepPrivate() const;
    long totalChanges();
    bool markChange();
    bool refreshCopy();
    bool writeCopy(const string& folder);
    bool copyFailed(const string& reason);
    void keepLogReady() const;
    bool littleRoom() const;

    const CfglocData _location;
    const string _ownFile;
    uid_t _account = 0;
    void* _handle = nullptr;
    Kind _kind = Kind::Other;
    string _file;             // the database's, when it is in one and this is its account's connection
    bool _writeAhead = false; // that file is in write-ahead mode
    bool _autoCommit = true;
    bool _readsCopy = false;
    long _changesMarked = 0; // the connection's changes when the database was marked last
    string _copyError;
    string _lastError;
    bool _busy = false;
    bool _full = false;
};

// Any thread may use it. TxObject checks connections out and in.
class DBConnectionPool {
public:
    // Opens the least number of connections at once. After a failure, of which `failure` is told why, an earlier pool
    // goes on. Asking again for the pool that exists succeeds, even while the database is away.
    static bool init(const CfglocData& location, int minimum, int maximum, string* failure = nullptr);
    // Null until init has succeeded.
    static DBConnectionPool* Instance();

    // Null when the greatest number is out, or the database cannot be reached.
    std::unique_ptr<DBConnection> checkout();
    // Null frees the place of a connection that was discarded.
    void checkin(std::unique_ptr<DBConnection> connection);

private:
    DBConnectionPool() = default;

    Mutex _lock;
    CfglocData _location;
    int _maximum = 0;
    int _out = 0;
    std::vector<std::unique_ptr<DBConnection>> _idle;
};
