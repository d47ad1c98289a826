// The keyword table.
#include "config/Settings.h"

#include "config/HostName.h"
#include "util/UserId.h"

#include <atomic>
#include <map>
#include <unistd.h>

namespace {

constexpr int HighestPort = 65535;
constexpr int DeepestMacro = 32;

struct Port {
    int& number;
};

const char* parseValue(const string& text, Port port)
{
    port.number = parseInt(text).value_or(0);
    return port.number > 0 && port.number <= HighestPort ? nullptr : "a port from 1 to 65535";
}

template <class Visitor>
void daemonKeywords(Visitor& keyword, const string& prefix, DaemonSettings& daemon, const char* program,
                    const char* log)
{
    keyword(prefix, daemon.program, string("$(BIN)/") + program);
    keyword(prefix + "_LOG", daemon.log, string("$(LOG)/") + log);
    keyword(prefix + "_DEBUG", daemon.debug, "");
    keyword(prefix + "_COREDUMP_DIR", daemon.coredumpDirectory, "");
    keyword("MAX_" + prefix + "_LOG", daemon.maxLog, "4mb");
    keyword(prefix + "_LOG_BUFFER", daemon.logBuffer, "0");
    keyword("TRUNC_" + prefix + "_LOG_ON_OPEN", daemon.truncateLog, "false");
}

// Every keyword, its member and its default. A default uses, as $(NAME), only keywords above its own.
template <class Visitor>
void forEachKeyword(Settings& to, Visitor keyword)
{
    keyword("BIN", to.bin, ResmgrBinDirectory);
    keyword("LOG", to.logDirectory, "$(tilde)/log");
    keyword("SPOOL", to.spool, "$(tilde)/spool");
    keyword("EXECUTE", to.execute, "$(tilde)/execute");
    keyword("COMM", to.comm, "/tmp");
    keyword("SAVELOGS", to.savedLogs, "");
    keyword("RAS_DIR", to.rasDirectory, "");
    keyword("ADMIN_FILE", to.adminFile, "");
    keyword("CORVAL_ADMIN", to.administrators, "");
    keyword("CENTRAL_MANAGER_LIST", to.centralManagers, "");
    keyword("RESOURCE_MGR_LIST", to.resourceManagers, "$(CENTRAL_MANAGER_LIST)");
    keyword("MAIL", to.mailCommand, "/usr/bin/mail");
    keyword("QV_RSH_COMMAND", to.remoteShell, "default");

    daemonKeywords(keyword, "MASTER", to.master, "Corval_master", "MasterLog");
    daemonKeywords(keyword, "NEGOTIATOR", to.negotiator, "Corval_negotiator", "NegotiatorLog");
    daemonKeywords(keyword, "SCHEDD", to.schedd, "Corval_schedd", "SchedLog");
    daemonKeywords(keyword, "STARTD", to.startd, "Corval_startd", "StartLog");
    daemonKeywords(keyword, "STARTER", to.starter, "Corval_starter", "StarterLog");
    daemonKeywords(keyword, "KBDD", to.kbdd, "Corval_kbdd", "KbdLog");
    daemonKeywords(keyword, "RESOURCE_MGR", to.resourceManager, "Corval_resource_mgr", "ResourceMgrLog");
    daemonKeywords(keyword, "REGION_MGR", to.regionManager, "Corval_region_mgr", "RegionMgrLog");
    keyword("USERPROXY_DEBUG", to.userProxyDebug, "");

    keyword("SOCKET_FAMILY", to.socketFamily, "ipv4");
    keyword("MASTER_STREAM_PORT", Port{to.ports.master}, "9616");
    keyword("MASTER_DGRAM_PORT", Port{to.ports.masterDatagram}, "9617");
    keyword("MASTER_CONFIG_PORT", Port{to.ports.masterConfig}, "9601");
    keyword("RESOURCE_MGR_STREAM_PORT", Port{to.ports.resourceManager}, "9618");
    keyword("REGION_MGR_STREAM_PORT", Port{to.ports.regionManager}, "9680");
    keyword("NEGOTIATOR_STREAM_PORT", Port{to.ports.negotiator}, "9620");
    keyword("COLLECTOR_STREAM_PORT", Port{to.ports.collector}, "9621");
    keyword("SCHEDD_STREAM_PORT", Port{to.ports.schedd}, "9622");
    keyword("SCHEDD_STATUS_PORT", Port{to.ports.scheddStatus}, "9623");
    keyword("STARTD_STREAM_PORT", Port{to.ports.startd}, "9624");
    keyword("ADAPTER_HEARTBEAT_PORT", Port{to.ports.adapterHeartbeat}, "9681");

    keyword("START_DAEMONS", to.startDaemons, "true");
    keyword("KBDD_RUNS_HERE", to.keyboardDaemon, "false");
    keyword("MACHINE_AUTHENTICATE", to.machineAuthenticate, "false");
    keyword("PUBLISH_OBITUARIES", to.publishObituaries, "true");
    keyword("OBITUARY_LOG_LENGTH", to.obituaryLines, "25");
    keyword("RESTARTS_PER_HOUR", to.restartsPerHour, "12");
    keyword("FAILOVER_HEARTBEAT_INTERVAL", to.failoverHeartbeatInterval, "300");
    keyword("FAILOVER_HEARTBEAT_RETRIES", to.failoverHeartbeatRetries, "6");

    keyword("MACHINE_UPDATE_INTERVAL", to.machineUpdateInterval, "300");
    keyword("REGION_MGR_UPDATE_INTERVAL", to.regionManagerUpdateInterval, "60");
    keyword("ADAPTER_HEARTBEAT_INTERVAL", to.adapterHeartbeatInterval, "30");
    keyword("ADAPTER_HEARTBEAT_RETRIES", to.adapterHeartbeatRetries, "2");
    keyword("POLLING_FREQUENCY", to.pollingFrequency, "5");
    keyword("JOB_LIMIT_POLICY", to.jobLimitPolicy, "120");
    keyword("JOB_ACCT_Q_POLICY", to.jobAccountingPolicy, "300");
    keyword("REMOVED_MACHINES_GO_DOWN", to.removedMachinesGoDown, "false");
    keyword("CM_CHECK_USERID", to.checkUserid, "false");
    keyword("ENFORCE_RESOURCE_USAGE", to.enforcedResources, "");
    keyword("ENFORCE_TOTAL_MEMORY", to.enforceTotalMemory, "false");

    keyword("ACCT", to.accounting, "false");
    keyword("RESERVATION_ACCT", to.reservationAccounting, "false");
    keyword("HISTORY", to.history, "$(SPOOL)/history");
    keyword("RESERVATION_HISTORY", to.reservationHistory, "$(SPOOL)/reservation_history");
    keyword("GLOBAL_HISTORY", to.globalHistory, "");

    keyword("FS_INTERVAL", to.fileSystemInterval, "0");
    keyword("FS_NOTIFY", to.freeBytes.notify, "0, 0");
    keyword("FS_SUSPEND", to.freeBytes.suspend, "0, 0");
    keyword("FS_TERMINATE", to.freeBytes.terminate, "0, 0");
    keyword("INODE_NOTIFY", to.freeInodes.notify, "0, 0");
    keyword("INODE_SUSPEND", to.freeInodes.suspend, "0, 0");
    keyword("INODE_TERMINATE", to.freeInodes.terminate, "0, 0");

    keyword("DCE_ENABLEMENT", to.dceEnabled, "false");
    keyword("SEC_ENABLEMENT", to.securityMechanism, "");
    keyword("SEC_ADMIN_GROUP", to.securityAdminGroup, "");
    keyword("SEC_SERVICES_GROUP", to.securityServicesGroup, "");

    keyword("JOB_PROLOG", to.jobProlog, "");
    keyword("JOB_EPILOG", to.jobEpilog, "");
    keyword("JOB_USER_PROLOG", to.jobUserProlog, "");
    keyword("JOB_USER_EPILOG", to.jobUserEpilog, "");
    keyword("PROCESS_TRACKING", to.processTracking, "false");
    keyword("PREEMPTION_BY_SUSPEND", to.preemptionBySuspend, "false");
    keyword("PARTITION_CLEANUP", to.partitionCleanUp, "false");
    keyword("SSHD_PORTS", to.sshdPorts, "9650 9651 9652 9653");
    keyword("CKPT_VIP_SERVERS", to.checkpointVipServers, "");
    keyword("HIERARCHY_FANOUT", to.hierarchyFanout, "2");

    keyword("MAX_PERCENT_OF_S3", to.energy.maxPercentOfS3, "0");
    keyword("MAX_SUSPENDS_PER_DAY", to.energy.maxSuspendsPerDay, "2147483647");
    keyword("POWER_ACTION", to.energy.powerAction, "");
    keyword("POWER_COMMAND_WAIT", to.energy.powerCommandWait, "120");
    keyword("ENERGY_CAPPING_THRESHOLD", to.energy.cappingThreshold, "0");
    keyword("ENERGY_LOG", to.energy.logFile, "");
    keyword("ENERGY_QUEUE_DIR", to.energy.queueDirectory, "");
    keyword("S3_NODE_POWER", to.energy.s3NodePower, "0");
    keyword("NON_COMPUTE_POWER", to.energy.nonComputePower, "0");
    keyword("STALE_ENERGY_TAG_DAYS", to.energy.staleTagDays, "0");
}

// By name in upper case.
using Macros = std::map<string, ConfigEntry>;

// `outermost` is the entry whose value is wanted, and which is blamed for a circle.
string expandMacros(const ConfigEntry& entry, const Macros& macros, const ConfigEntry& outermost, int depth = 0)
{
    if (depth > DeepestMacro)
        throw outermost.error("the macros in " + outermost.value + " go round in a circle");
    string expanded;
    int done = 0;
    for (int open = 0; (open = entry.value.find("$(", done)) >= 0;) {
        const int close = entry.value.find(')', open);
        const auto macro = macros.find(upperCase(entry.value.substr(open + 2, close - open - 2)));
        if (close < 0 || macro == macros.end())
            throw entry.error("unknown macro in " + entry.value);
        expanded += entry.value.substr(done, open - done) + expandMacros(macro->second, macros, outermost, depth + 1);
        done = close + 1;
    }
    return expanded + entry.value.substr(done);
}

// Earlier settings stay, since a thread may still be reading them. Only a changed configuration adds to them.
struct InstalledSettings {
    Settings settings;
    const InstalledSettings* previous;
};

std::atomic<const InstalledSettings*> installed;

} // namespace

MasterFile MasterFile::read()
{
    MasterFile file;
    string unusedKey;
    if (access(Path, F_OK) == 0)
        storeEntries(readEntries(Path), [&](auto keyword) {
            keyword("CorvalUserid", file.userid);
            keyword("CorvalGroupid", file.groupid);
            keyword("CorvalConfig", file.configFile);
            keyword("CorvalDB", file.dataSource);
            keyword("CorvalConfigShmKey", unusedKey);
        });
    if (equalIgnoringCase(file.dataSource, "none"))
        file.dataSource.clear();
    if (const std::optional<Account> account = getpwnam_qv(file.userid)) {
        file.accountExists = true;
        file.uid = account->uid;
        file.home = account->home;
    }
    if (file.configFile.empty())
        file.configFile = file.home + "/Corval_config";
    return file;
}

Settings Settings::parse(const MasterFile& masterFile, const ConfigEntries& entries)
{
    Settings parsed;
    parsed.masterFile = masterFile;
    Macros macros;
    forEachKeyword(parsed, [&](const string& keyword, auto&&, const string& defaultValue) {
        macros[keyword] = {keyword, defaultValue, "default"};
    });
    for (const ConfigEntry& entry : entries) {
        const auto known = macros.find(upperCase(entry.keyword));
        if (known == macros.end())
            throw entry.error("unknown keyword " + entry.keyword);
        known->second = entry;
    }
    macros["TILDE"].value = masterFile.home;
    macros["HOST"].value = trim_domain(localHostName());

    forEachKeyword(parsed, [&](const string& keyword, auto&& member, const string&) {
        const ConfigEntry& entry = macros[keyword];
        storeValue(entry, expandMacros(entry, macros, entry), member);
    });
    return parsed;
}

bool Settings::isKeyword(std::string_view keyword)
{
    Settings scratch;
    bool known = false;
    forEachKeyword(scratch,
                   [&](const string& name, auto&&, const string&) { known |= equalIgnoringCase(name, keyword); });
    return known;
}

bool Settings::mayAdminister(uid_t uid) const
{
    return uid == RootUid || uid == masterFile.uid || isAdministrator(userName(uid));
}

void Settings::install(Settings settings)
{
    const InstalledSettings* const previous = installed;
    if (!previous || previous->settings != settings)
        installed = new InstalledSettings{std::move(settings), previous};
}

const Settings& settings()
{
    if (const InstalledSettings* const current = installed.load(std::memory_order_acquire))
        return current->settings;
    static const auto* const defaults = new Settings(Settings::parse({}, {}));
    return *defaults;
}
