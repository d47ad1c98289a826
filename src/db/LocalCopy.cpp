// Keeping the configuration of a database server on the machine.
#include "db/LocalCopy.h"

#include "db/Tables.h"
#include "db/TxObject.h"
#include "util/Debug.h"

namespace {

constexpr const char* KeeperLock = "keeper";

std::optional<TQV_Cluster> clusterOf(TxObject& transaction)
{
    TQV_Cluster row;
    return transaction.query<TQV_Cluster>() == SqlSuccess && transaction.fetch(row) == SqlSuccess ? std::optional(row)
                                                                                                  : std::nullopt;
}

// Whether it was copied; nothing when there is nothing to copy, before the tables are made.
std::optional<bool> copyInto(TxObject& from, TxObject& to)
{
    const std::optional<TQV_Cluster> source = clusterOf(from);
    if (!source)
        return std::nullopt;
    if (to.create<TQV_Cluster>() != SqlSuccess || to.create<TQV_Config>() != SqlSuccess)
        return false;
    if (const std::optional<TQV_Cluster> kept = clusterOf(to); kept && kept->change_time == source->change_time)
        return to.commit() == SqlSuccess;
    bool copied = from.query<TQV_Config>() == SqlSuccess && to.del<TQV_Config>() == SqlSuccess &&
                  to.del<TQV_Cluster>() == SqlSuccess && to.insert(*source) == SqlSuccess;
    for (TQV_Config row; copied && from.fetch(row) == SqlSuccess;)
        copied = to.insert(std::move(row)) == SqlSuccess;
    return copied && to.commit() == SqlSuccess;
}

} // namespace

string keepLocalCopy(DBConnection& server)
{
    if (!server.onServer() || server.readsCopy())
        return {};
    const string& dataSource = server.location().dsn;
    const string file = DBConnection::localFileOf(dataSource);
    DBConnection local(CfglocData{"sqlite", dataSource, {}, {}}, file);
    const auto failed = [&](const string& reason) {
        dprintfx(Debug::Always, "The copy of the database %s cannot be made: %s\n", dataSource.c_str(), reason.c_str());
        return reason;
    };
    if (file.empty())
        return failed(formatted("the name %s cannot name a file", dataSource.c_str()));
    if (!local.connect())
        return failed(local.lastError());
    // One at a time: another process of root's that brought it up to date meanwhile would leave this one's reading
    // old.
    const FileDesc alone = local.lockCopying(KeeperLock);
    if (!alone)
        return local.copyError();
    TxObject from(server);
    TxObject to(local);
    if (const std::optional<bool> copied = copyInto(from, to); !copied || *copied)
        return local.copyError();
    return failed(local.lastError().empty() ? from.lastError() : local.lastError());
}
