// Settling the database and the files, asking, and loading.
#include "commands/qvrconfig/Initialisation.h"

#include "commands/qvrconfig/Dialog.h"
#include "commands/qvrconfig/MasterConfigFile.h"
#include "commands/qvrconfig/Results.h"
#include "commands/qvrconfig/Topology.h"
#include "config/Settings.h"
#include "db/Tables.h"
#include "db/TxObject.h"
#include "util/Debug.h"
#include "util/UserId.h"

#include <unistd.h>

namespace qvrconfig {

namespace {

// Picks the database, writes its name into the master configuration file, then loads the
// configuration files, asking first unless the command is quiet. initialiseDatabase builds one
// Initialisation and runs it. Errors from chooseDatabase and nameDatabase go straight to the
// caller, as there is nothing to take back yet; a GiveUp or QvError during the load ends in
// rollBack. MasterConfigFile answers from the text it read at the start, so the load still sees
// the settings from before the rewrite.
constexpr const char* sample_config_file = "/opt/velmontqv/Corval/resmgr/full/samples/Corval_config.l";
// The file generated from a topology counts too: 127 files and a topology with stanzas pass, 128
// and a topology do not.
constexpr size_t MaxFiles = 128;

// That of the cfgloc file comes before that of the master configuration file.
CfglocData chooseDatabase(const MasterConfigFile& masterFile)
{
    dprintfx(Debug::Database, "DEBUG - Extract DSN from file %s ...\n", CfglocPath);
    CfglocData location = get_cfglocData();
    dprintfx(Debug::Database, "DEBUG - Ran get_cfglocData; returned %d.\n", location == CfglocData() ? -1 : 0);
    if (!location.dsn.empty()) {
        dprintfx(Debug::Database, "DEBUG - %s is configured in cfgloc file.\n", location.dsn.c_str());
        return location;
    }
    dprintfx(Debug::Database, "DEBUG - No DSN found in cfgloc file.\n");
    dprintfx(Debug::Database, "DEBUG - Checking if CorvalDB is configured in %s ...\n", MasterFile::Path);
    // Just the name is filled in; the other fields stay as get_cfglocData gave them. A CorvalDB of
    // "none" comes back empty and ends in the error below.
    location.dsn = masterFile.dataSource();
    if (location.dsn.empty()) {
        dprintfx(Debug::Database, "DEBUG - CorvalDB is not configured or configured to none.\n");
        throw QvError(formatted(
            "%1$s: 2544-011 No Data Source Name (DSN) was provided to identify the database which will contain Corvalle database tables.\n",
            cmdName));
    }
    dprintfx(Debug::Database, "DEBUG - CorvalDB is configured.\n");
    return location;
}

bool holdsConfiguration(const CfglocData& location)
{
    DBConnection connection(location);
    if (!connection.connect())
        throw connection.connectError();
    TxObject transaction(connection);
    if (!transaction.connected())
        throw QvError(
            formatted("%1$s: 2544-002 Cannot get a connection from the database connection pool.\n", cmdName));
    // Any result but SqlSuccess counts as no configuration, and announceDatabase then asks
    // nothing. A failed connection is thrown above, so it is not taken for an empty database.
    return transaction.query<TQV_Cluster>() == SqlSuccess;
}

Strings defaultFiles(const MasterConfigFile& masterFile)
{
    // Used as it stands, without a check that the file exists. nameDatabase has commented the
    // setting out on disk by now, but the lookup still finds it in the text read at the start.
    if (const string named = masterFile.get_config_value("CorvalConfig"); !named.empty())
        return {named};
    const std::optional<Account> account = getpwnam_qv("corval");
    for (const string& path : {account ? account->home + "/Corval_config" : string(), string(sample_config_file)})
        if (access(path.c_str(), F_OK) == 0)
            return {path};
    return {};
}

class Initialisation {
public:
    explicit Initialisation(const Options& options) : _options(options) {}

    int run();

private:
    // 0, or the exit code of a change whose copy for users cannot be made.
    int load(const CfglocData& location);
    void announceDatabase(const CfglocData& location) const;
    void announceFiles(const Strings& names) const;

    // A reference, so the options must outlive this object.
    const Options& _options;
    const Dialog _dialog;
    MasterConfigFile _masterFile{MasterFile::Path};
};

int Initialisation::run()
{
    const CfglocData location = chooseDatabase(_masterFile);
    _masterFile.nameDatabase(location.dsn);
    int exitCode = Failure;
    try {
        const int loaded = load(location);
        // An interruption noticed after a completed load changes just the exit code; the master
        // file keeps the new name.
        return _dialog.interrupted() ? 1 : loaded;
    } catch (const GiveUp& reason) {
        // GiveUp brings its own exit code and prints nothing here, while a QvError is printed and
        // leaves Failure.
        exitCode = reason.exitCode;
    } catch (const QvError& error) {
        dprintfx(Debug::Error, "%s", error.explain().c_str());
    }
    _masterFile.rollBack();
    dprintfx(Debug::Error, "%1$s: The database was not initialized.\n", cmdName);
    return exitCode;
}

int Initialisation::load(const CfglocData& location)
{
    announceDatabase(location);
    ConfigRequest request = _options.request;
    if (request.items.empty())
        request.items = defaultFiles(_masterFile);
    // Kept apart from the request so that the user sees the topology file as given on the command
    // line, not the temporary file made from it.
    Strings shownNames = request.items;

    // Declared outside the if because its destructor removes the generated files, which must still
    // be there when runRequest loads them.
    std::optional<TopologyConfig> topology;
    if (_options.topologyFile && !topology.emplace(*_options.topologyFile).isEmpty()) {
        request.items.push_back(topology->path());
        shownNames.push_back(*_options.topologyFile);
    }
    announceFiles(shownNames);
    _dialog.checkSignals();
    const int exitCode = runRequest(request);
    // ChangeNotCopied is let through because the database has changed by then; throwing would put
    // the earlier name back into the master file.
    if (exitCode != 0 && exitCode != ChangeNotCopied)
        throw GiveUp{exitCode};
    return exitCode;
}

void Initialisation::announceDatabase(const CfglocData& location) const
{
    const char* const dsn = location.dsn.c_str();
    if (!holdsConfiguration(location))
        dprintfx(Debug::Output, "Corvalle tables are being created in the %1$s database.\n", dsn);
    else if (_options.quiet)
        dprintfx(
            Debug::Output,
            "The database specified, %1$s, already contains Corvalle configuration data.\nAll configuration data in the Corvalle tables is replaced.\n",
            dsn);
    else
        _dialog.confirm(formatted(
            "The database specified, %1$s, already contains Corvalle configuration data.\nDo you want to replace the Corvalle configuration data? (y/n): ",
            dsn));
}

void Initialisation::announceFiles(const Strings& names) const
{
    // The topology's file is already in the list, so it is enough by itself when no other file is
    // found.
    if (names.empty())
        throw QvError(
            formatted("%1$s: 2544-012 No configuration files are found for initializing the database.\n", cmdName));
    if (names.size() > MaxFiles)
        throw QvError(formatted("%s: At most %zu configuration files can be loaded.\n", cmdName, MaxFiles));
    const string statement =
        formatted("Initializing configuration data in the Corvalle tables from the following file or files:\n%1$s\n",
                  (join(names, "\n") + '\n').c_str());
    if (_options.quiet)
        dprintfx(Debug::Output, "%s", statement.c_str());
    else
        _dialog.confirm(statement + "Continue? (y/n): ");
}

} // namespace

int initialiseDatabase(const Options& options)
{
    return Initialisation(options).run();
}

} // namespace qvrconfig
