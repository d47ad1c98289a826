// From a request to the database, and from a change to the masters.
#include "db/ConfigInterface.h"

#include "api/ControlCommand.h"
#include "db/ConfigTransaction.h"
#include "db/DBLibrary.h"
#include "db/LocalCopy.h"

#include <algorithm>
#include <set>

namespace {

// A machine's settings, unlike the keywords of its stanza, concern no other machine.
bool concernsOnlyItsHosts(const ConfigRequest& request)
{
    const auto isDefault = [](const string& host) { return StanzaId::machine(host) == StanzaId::defaultMachine(); };
    const auto isSetting = [](const string& item) { return Settings::isKeyword(parseEntry(item, {}).keyword); };
    return request.op == R_CONFIG_C && std::ranges::none_of(request.hosts, isDefault) &&
           std::ranges::all_of(request.items, isSetting);
}

void addMasters(std::set<string>& hosts, const StoredConfig& config, const Settings& itsSettings)
{
    for (const auto& [name, machine] : Administration::parse(config.administration()).machines)
        if (!machine.submitOnly)
            hosts.insert(name);
    hosts.insert(itsSettings.centralManagers.begin(), itsSettings.centralManagers.end());
    hosts.insert(itsSettings.resourceManagers.begin(), itsSettings.resourceManagers.end());
}

// The masters still go by the ports and the administrators from before the change.
void reconfigure(const ConfigRequest& request, const ConfigTransaction& change, const MasterFile& masterFile)
{
    const StoredConfig& running = change.before.stanzas.empty() ? change.after : change.before;
    Settings::install(Settings::parse(masterFile, running.settingsOf(localHostName())));
    std::set<string> hosts;
    if (concernsOnlyItsHosts(request)) {
        std::ranges::transform(request.hosts, std::inserter(hosts, hosts.end()), formFullHostname);
    } else {
        hosts.insert(localHostName());
        addMasters(hosts, change.before, settings());
        addMasters(hosts, change.after, settings());
    }

    ControlCommand command(REREAD_CONFIG);
    command.speakForAdministrator(settings().administrators);
    for (const string& host : command.broadcast({hosts.begin(), hosts.end()}))
        dprintfx(Debug::Error, "%1$s: 2512-183 Error occurred sending %2$s command to %3$s\n", dprintf_command(),
                 "reconfig", host.c_str());
}

ConfigReply serve(const ConfigRequest& request, const MasterFile& masterFile)
{
    if (masterFile.dataSource.empty())
        return {R_CONFIG_NO_DATA_SOURCE};
    if (!DBLibrary::init())
        return {R_CONFIG_NO_ODBC};
    DBConnection connection(cfglocDataFor(masterFile.dataSource));
    if (!connection.connect())
        return {R_CONFIG_NO_CONNECTION, {}, connection.connectError()};

    ConfigTransaction transaction(connection, masterFile);
    ConfigReply reply = transaction.run(request);
    // What root read or changed on a server reaches this machine's users.
    if (const string failure = keepLocalCopy(connection);
        !failure.empty() && reply.result == R_CONFIG_OK && request.op != R_CONFIG_D && request.op != R_CONFIG_STANZA_D)
        reply = ConfigTransaction::notCopied(failure, RootUid);
    // What could not be copied stands all the same, and root's daemons read the database itself.
    const bool changed = reply.result == R_CONFIG_OK || reply.result == R_CONFIG_COPY_FAILED;
    if (!changed || request.no_reconfig || transaction.after.stanzas.empty())
        return reply;
    try {
        reconfigure(request, transaction, masterFile);
    } catch (const QvError& error) {
        // What the database held before cannot be read; the change stands all the same.
        dprintfx(Debug::Error, "%s%s: No master was told of the change.\n", error.explain().c_str(), dprintf_command());
    }
    return reply;
}

} // namespace

ConfigReply qvr_config(const ConfigRequest& request)
{
    try {
        return serve(request, MasterFile::read());
    } catch (const QvError& error) {
        return {R_CONFIG_BAD_DATA, {}, error};
    }
}
