// Rights, hosts and connections of the administration commands.
#include "api/AdminCommand.h"

#include "api/Query.h"
#include "cluster/QvMachine.h"
#include "process/ApiProcess.h"
#include "thread/Thread.h"
#include "util/UserId.h"

#include <cerrno>
#include <unistd.h>

namespace {

constexpr long PauseAfterRefusal = 100; // milliseconds

Strings machinesHeardFrom()
{
    qvr_handle handle;
    qvr_query query;
    QueryObjects machines;
    qvr_error_record error;
    if (qvr_init_resmgr(QVR_API_VERSION, handle, error) != QVR_API_OK ||
        qvr_query_set(query, QVR_MACHINES_QUERY, {}, error) != QVR_API_OK)
        return {};
    query.parms.specifications.insert(QV_VarMachineName);
    qvr_query_get_data(handle, query, QVR_QUERY_RESOURCE_MANAGER, {}, machines, error);
    Strings names;
    for (const QvMachine& machine : machines.as<QvMachine>())
        names.push_back(machine.name);
    return names;
}

} // namespace

Verdict verifyConfig()
{
    const Settings& config = settings();
    if (config.administrators.empty())
        return config.resourceManagers.empty() ? Verdict::NoConfiguration : Verdict::NoAdministrators;
    if (!config.adminFile.empty() && access(config.adminFile.c_str(), F_OK) != 0 && errno == ENOENT)
        return Verdict::FileMissing;
    return config.isAdministrator(userName(getuid())) ? Verdict::Permitted : Verdict::NotAdministrator;
}

void explain(Verdict verdict)
{
    const char* const program = dprintf_command();
    switch (verdict) {
    case Verdict::Permitted:
        return;
    case Verdict::NoConfiguration:
        return dprintfx(Debug::Error, "%1$s: 2512-023 Could not obtain configuration data.\n", program);
    case Verdict::NoAdministrators:
        return dprintfx(Debug::Error,
                        "%1$s: 2512-007 CORVAL_ADMIN not specified in configuration file!\n"
                        "No administrator commands are permitted.\n",
                        program);
    case Verdict::NotAdministrator:
        return dprintfx(Debug::Error,
                        "%1$s: 2512-025 Only the Corvalle administrator is permitted to issue this command.\n",
                        program);
    case Verdict::RefusedByDce:
        return explainGroupRefusal("DCE", "DCE");
    case Verdict::FileMissing:
        return dprintfx(Debug::Error, "%1$s: 2512-034 File %2$s not found.\n", program, settings().adminFile.c_str());
    }
}

void explainGroupRefusal(const char* mechanism, const char* kindOfGroup)
{
    dprintfx(
        Debug::Error,
        "%1$s: 2512-193 %2$s is enabled for this Corvalle cluster. Only members of the %3$s group %4$s are permitted to issue this command.\n",
        dprintf_command(), mechanism, kindOfGroup, usesZkSec() ? settings().securityAdminGroup.c_str() : "");
}

bool usesZkSec()
{
    return equalIgnoringCase(settings().securityMechanism, "ZKSEC");
}

bool checkZkSecKeyword(const char* keyword, const string& value)
{
    if (!usesZkSec() || !value.empty())
        return true;
    dprintfx(
        Debug::Error,
        "%1$s: 2512-191 %2$s is enabled for this Corvalle cluster. The %3$s keyword of the configuration file must be assigned a value.\n",
        dprintf_command(), "ZKSEC", keyword);
    return false;
}

std::optional<Strings> getClusterMachineNamesFromResd()
{
    const auto& configured = ApiProcess::administration().machines;
    Strings names;
    for (const auto& [name, machine] : configured)
        if (!machine.submitOnly)
            names.push_back(name);
    for (const string& name : machinesHeardFrom())
        if (!configured.contains(name))
            names.push_back(name);
    if (!names.empty())
        return names;
    dprintfx(Debug::Error, "%1$s: 2512-024 Error occurred getting cluster hostnames.\n", dprintf_command());
    return std::nullopt;
}

Channel connectPatiently(const Destination& destination)
{
    if (Channel channel(destination); channel || errno != ECONNREFUSED)
        return channel;
    Thread::sleep(PauseAfterRefusal);
    return Channel(destination);
}
