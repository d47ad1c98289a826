// The choice between configuration files and the database.
#include "config/QvConfig.h"

#include "util/Debug.h"

namespace {

ConfigSource databaseSource;

const ConfigSource& database()
{
    if (!databaseSource.keywords)
        throw QvError(formatted("%s: This program cannot read a configuration database.\n", dprintf_command()));
    return databaseSource;
}

} // namespace

void QvConfig::setDatabaseSource(ConfigSource source)
{
    databaseSource = source;
}

Settings QvConfig::readSettings()
{
    const MasterFile masterFile = MasterFile::read();
    return Settings::parse(masterFile, masterFile.dataSource.empty() ? readEntries(masterFile.configFile)
                                                                     : database().keywords(masterFile));
}

Administration QvConfig::readAdministration(const Settings& from)
{
    if (from.fromDatabase())
        return Administration::parse(database().stanzas(from.masterFile));
    return from.adminFile.empty() ? Administration() : Administration::parse(readStanzas(from.adminFile));
}
