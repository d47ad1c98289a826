// Reading, checking and writing the configuration under the database's lock.
#include "db/ConfigTransaction.h"

#include "config/HostName.h"
#include "db/ConfigEditor.h"
#include "db/Tables.h"
#include "util/Debug.h"
#include "util/UserId.h"

#include <sys/time.h>
#include <unistd.h>

namespace {

// createTables inserts this row only when the table is empty, and markChanged updates without a
// WHERE clause, so it relies on the table holding one cluster.
constexpr int OnlyClusterId = 1;

long microsecondsNow()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    // 5 seconds and 250,000 microseconds give 5,250,000.
    return now.tv_sec * 1'000'000 + now.tv_usec;
}

} // namespace

// Exceptions from reading and editing end here as replies, so change() need not catch them. A bad
// item in the request gets its own result, and its handler must stay ahead of the general one.
ConfigReply ConfigTransaction::run(const ConfigRequest& request)
{
    try {
        // Only the two display operations skip the permission check; any operation added later
        // counts as a change unless it is named here.
        if (request.op != R_CONFIG_D && request.op != R_CONFIG_STANZA_D)
            return change(request);
        const std::optional<StoredConfig> stored = StoredConfig::read(_transaction);
        return stored ? ConfigReply{R_CONFIG_OK, display(*stored, request)} : databaseFailure();
    } catch (const BadConfigItem& error) {
        return {R_CONFIG_BAD_ITEM, {}, error};
    } catch (const QvError& error) {
        return {R_CONFIG_BAD_DATA, {}, error};
    }
}

ConfigReply ConfigTransaction::change(const ConfigRequest& request)
{
    // This must come before the first write: mayChange may end in a rollback, which would undo it.
    if (!mayChange())
        return {
            R_CONFIG_NOT_PERMITTED,
            {},
            QvError(formatted("%1$s: 2512-025 Only the Corvalle administrator is permitted to issue this command.\n",
                              dprintf_command()))};
    // An administrator can pass the check above and still be stopped here, when the process cannot
    // become the database's account and so was connected to the read-only copy.
    if (_connection.readsCopy()) {
        const string account = userName(_connection.account());
        return {R_CONFIG_NOT_PERMITTED,
                {},
                QvError(formatted("%1$s: Only %2$s may change the database %3$s: other users, administrators too, "
                                  "read a copy of it. Nothing was changed.\n",
                                  dprintf_command(), account.c_str(), _connection.location().dsn.c_str()))};
    }
    if (request.op == R_CONFIG_I && !createTables())
        return databaseFailure();
    // The write locks the cluster's row, so a second change waits and then reads this one.
    std::optional<StoredConfig> stored = markChanged() ? StoredConfig::read(_transaction) : std::nullopt;
    // Empty both when the update failed and when the read after it failed.
    if (!stored)
        return databaseFailure();
    // Kept as a member because the caller compares it with `after` to find the masters to tell,
    // once run() has returned.
    before = std::move(*stored);
    after = edited(before, request, _masterFile);
    // The commit is tried only after a complete write, and committed() is reached only once the
    // commit has succeeded.
    return after.write(_transaction, before) && _transaction.commit() == SqlSuccess ? committed() : databaseFailure();
}

ConfigReply ConfigTransaction::committed() const
{
    // A commit can succeed and still leave a copy error, since the connection renews the users'
    // copy after the transaction has ended.
    return _connection.copyError().empty() ? ConfigReply() : notCopied(_connection.copyError(), _connection.account());
}

ConfigReply ConfigTransaction::notCopied(const string& reason, uid_t account)
{
    return {R_CONFIG_COPY_FAILED,
            {},
            QvError(formatted("%s: The change stands, but users read the configuration of before: the copy of the "
                              "database that they read cannot be made: %s. The commands and daemons of %s's make "
                              "it when they next open the database.\n",
                              dprintf_command(), reason.c_str(), userName(account).c_str()))};
}

bool ConfigTransaction::createTables()
{
    // The chain stops at the first failure. Loading again finds a row and inserts none, so the
    // stored change time is kept.
    return _transaction.create<TQV_Cluster>() == SqlSuccess && _transaction.create<TQV_Config>() == SqlSuccess &&
           _transaction.create<TQVR_RegisteredHost>() == SqlSuccess &&
           _transaction.create<TQVR_EnergyCoEfficients>() == SqlSuccess &&
           _transaction.create<TQVR_EnergyPolicyTag>() == SqlSuccess &&
           (_transaction.count<TQV_Cluster>() > 0 || _transaction.insert(TQV_Cluster{OnlyClusterId}) == SqlSuccess);
}

// The time grows even when this machine's clock is behind.
bool ConfigTransaction::markChanged()
{
    const long now = microsecondsNow();
    // With 1000 stored, a clock at 1500 gives 1500, while a clock at 900 or at exactly 1000 gives
    // 1001.
    return _transaction.execStmt(
               "UPDATE TQV_Cluster SET change_time = CASE WHEN change_time < ? THEN ? ELSE change_time + 1 END",
               {now, now}) == SqlSuccess;
}

bool ConfigTransaction::mayChange()
{
    // The real user id counts, not the effective one, so whoever started the process is judged.
    if (getuid() == RootUid || getuid() == _masterFile.uid)
        return true;
    const std::optional<StoredConfig> stored = StoredConfig::readFor(_transaction, localHostName());
    // SQLite cannot let a transaction that has read wait for the right to write.
    _transaction.rollback();
    // When no configuration can be read, nobody but root and the master file's user may change
    // anything.
    return stored &&
           Settings::parse(_masterFile, stored->settingsOf(localHostName())).isAdministrator(userName(getuid()));
}

ConfigReply ConfigTransaction::databaseFailure() const
{
    if (_transaction.busy())
        return {R_CONFIG_DATABASE_FAILED,
                {},
                QvError(formatted("%s: The database is busy: another process has held a lock on it for %d seconds. "
                                  "Nothing was changed.\n",
                                  dprintf_command(), DBConnection::LockWaitSeconds))};
    if (_transaction.full())
        return {R_CONFIG_DATABASE_FAILED,
                {},
                QvError(formatted("%s: The file system that holds the database is full. Nothing was changed.\n",
                                  dprintf_command()))};
    return {R_CONFIG_DATABASE_FAILED,
            {},
            QvError(formatted("%s: %s\n", dprintf_command(), _transaction.lastError().c_str()))};
}
