// Reading this process's configuration from the database.
#include "db/ConfigDatabase.h"

#include "config/HostName.h"
#include "config/QvConfig.h"
#include "db/LocalCopy.h"
#include "db/StoredConfig.h"
#include "db/Tables.h"
#include "util/Debug.h"

namespace {

// What was read last.
struct Reading {
    Mutex lock;
    std::optional<QvConfigDBStats> stats;
    string settings;
    string stanzas;
};

Reading& lastReading()
{
    static auto* const reading = new Reading;
    return *reading;
}

std::optional<TQV_Cluster> clusterRow(TxObject& transaction)
{
    TQV_Cluster row;
    transaction.query<TQV_Cluster>();
    return transaction.fetch(row) == SqlSuccess ? std::optional(row) : std::nullopt;
}

std::optional<TQV_Cluster> clusterRow()
{
    if (DBConnectionPool* const pool = DBConnectionPool::Instance())
        if (TxObject transaction(pool); transaction.connected())
            return clusterRow(transaction);
    const auto connection = connectToConfigDatabase();
    if (!connection)
        return std::nullopt;
    TxObject transaction(*connection);
    return clusterRow(transaction);
}

// The change time is read first: a change that comes between the two then shows as one more.
template <class Reader>
std::pair<QvConfigDBStats, StoredConfig> readStored(const MasterFile& masterFile, Reader read)
{
    DBConnection connection(cfglocDataFor(masterFile.dataSource));
    if (!connection.connect())
        throw connection.connectError();
    keepLocalCopy(connection);
    TxObject transaction(connection);
    if (const std::optional<TQV_Cluster> cluster = clusterRow(transaction))
        if (std::optional<StoredConfig> stored = read(transaction))
            return {{cluster->change_time}, std::move(*stored)};
    throw QvError(formatted("%s: The configuration cannot be read from the database %s.\n%s\n", dprintf_command(),
                            masterFile.dataSource.c_str(), connection.lastError().c_str()));
}

ConfigEntries readKeywords(const MasterFile& masterFile)
{
    const auto [stats, stored] = readStored(
        masterFile, [](TxObject& transaction) { return StoredConfig::readFor(transaction, localHostName()); });
    ConfigEntries entries = stored.settingsOf(localHostName());
    const MutexLock hold(lastReading().lock);
    lastReading().stats = stats;
    lastReading().settings = entriesText(entries);
    return entries;
}

std::vector<Stanza> readAllStanzas(const MasterFile& masterFile)
{
    std::vector<Stanza> stanzas = readStored(masterFile, StoredConfig::read).second.administration();
    string text;
    for (const Stanza& stanza : stanzas)
        text += stanzaText(stanza);
    const MutexLock hold(lastReading().lock);
    lastReading().stanzas = std::move(text);
    return stanzas;
}

bool registerSource()
{
    QvConfig::setDatabaseSource({readKeywords, readAllStanzas});
    return true;
}

} // namespace

// CMakeLists.txt names this to the linker.
extern "C" const bool corvalDatabaseSource;
const bool corvalDatabaseSource = registerSource();

std::optional<QvConfigDBStats> configStats()
{
    const MutexLock hold(lastReading().lock);
    return lastReading().stats;
}

std::optional<QvConfigDBStats> getDBTimes()
{
    const std::optional<TQV_Cluster> cluster = clusterRow();
    return cluster ? std::optional(QvConfigDBStats{cluster->change_time}) : std::nullopt;
}

bool isMasterFileChanged()
{
    try {
        return MasterFile::read() != settings().masterFile;
    } catch (const QvError&) {
        return true;
    }
}

std::vector<datum> rawConfigBuffers()
{
    Reading& reading = lastReading();
    const MutexLock hold(reading.lock);
    return {datum(reading.settings.c_str(), reading.settings.length()),
            datum(reading.stanzas.c_str(), reading.stanzas.length())};
}

bool initDBConnectionPool(int minimum, int maximum)
{
    const string& dataSource = settings().masterFile.dataSource;
    string failure;
    if (DBConnectionPool::init(cfglocDataFor(dataSource), minimum, maximum, &failure))
        return true;
    dprintfx(Debug::Error, "%s: 2544-001 Cannot connect to the database defined by the DSN stanza %s.\n",
             dprintf_command(), dataSource.c_str());
    dprintfx(Debug::Error, "%s\n", failure.c_str());
    return false;
}

std::unique_ptr<DBConnection> connectToConfigDatabase()
{
    return settings().fromDatabase() ? DBConnection::open(cfglocDataFor(settings().masterFile.dataSource)) : nullptr;
}

int getDBClusterID()
{
    const std::optional<TQV_Cluster> cluster = clusterRow();
    return cluster ? cluster->clusterID : -1;
}
