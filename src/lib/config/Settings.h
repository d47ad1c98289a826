// The cluster-wide settings. docs/configuration.md describes each keyword.
#pragma once

#include "config/Values.h"

#include <sys/types.h>

inline constexpr const char* ProductDirectory = "/opt/velmontqv/Corval";
inline constexpr const char* ResmgrBinDirectory = "/opt/velmontqv/Corval/resmgr/full/bin";

// What /etc/Corval.cfg says.
struct MasterFile {
    static constexpr const char* Path = "/etc/Corval.cfg";

    string userid = "corval";
    string groupid = "corval";
    string configFile;
    string dataSource; // empty when the configuration is in files

    // Of the administrator account; root's when it does not exist.
    bool accountExists = false;
    uid_t uid = 0;
    string home;

    // A missing file gives the defaults. Throws QvError.
    static MasterFile read();
    bool operator==(const MasterFile&) const = default;
};

struct DaemonSettings {
    string program;
    string log;
    string debug;
    string coredumpDirectory;
    ByteCount maxLog;
    ByteCount logBuffer;
    bool truncateLog = false;

    bool operator==(const DaemonSettings&) const = default;
};

struct FileSystemLimits {
    Range notify;
    Range suspend;
    Range terminate;

    bool operator==(const FileSystemLimits&) const = default;
};

struct Ports {
    int master = 0;
    int masterDatagram = 0;
    int masterConfig = 0;
    int resourceManager = 0;
    int regionManager = 0;
    int negotiator = 0;
    int collector = 0;
    int schedd = 0;
    int scheddStatus = 0;
    int startd = 0;
    int adapterHeartbeat = 0;

    bool operator==(const Ports&) const = default;
};

struct EnergySettings {
    int maxPercentOfS3 = 0;
    int maxSuspendsPerDay = 0;
    string powerAction;
    int powerCommandWait = 0;
    double cappingThreshold = 0;
    string logFile;
    string queueDirectory;
    double s3NodePower = 0;
    double nonComputePower = 0;
    int staleTagDays = 0;

    bool operator==(const EnergySettings&) const = default;
};

struct Settings {
    MasterFile masterFile;

    string adminFile;
    Strings administrators;
    HostList centralManagers;
    HostList resourceManagers;

    string bin;
    string logDirectory;
    string savedLogs;
    string spool;
    string execute;
    string comm;
    string rasDirectory;
    string mailCommand;
    string remoteShell;

    DaemonSettings master, negotiator, schedd, startd, starter, kbdd, resourceManager, regionManager;
    string userProxyDebug;
    Ports ports;
    string socketFamily;

    bool startDaemons = false;
    bool keyboardDaemon = false;
    bool machineAuthenticate = false;
    bool publishObituaries = false;
    int obituaryLines = 0;
    int restartsPerHour = 0;
    int failoverHeartbeatInterval = 0;
    int failoverHeartbeatRetries = 0;

    int machineUpdateInterval = 0;
    int regionManagerUpdateInterval = 0;
    int adapterHeartbeatInterval = 0;
    int adapterHeartbeatRetries = 0;
    int pollingFrequency = 0;
    int jobLimitPolicy = 0;
    int jobAccountingPolicy = 0;
    bool removedMachinesGoDown = false;
    bool checkUserid = false;

    Strings enforcedResources;
    bool enforceTotalMemory = false;

    bool accounting = false;
    bool reservationAccounting = false;
    string history;
    string reservationHistory;
    string globalHistory;

    int fileSystemInterval = 0;
    FileSystemLimits freeBytes, freeInodes;

    bool dceEnabled = false;
    string securityMechanism;
    string securityAdminGroup;
    string securityServicesGroup;

    string jobProlog, jobEpilog, jobUserProlog, jobUserEpilog;
    bool processTracking = false;
    bool preemptionBySuspend = false;
    bool partitionCleanUp = false;
    std::vector<int> sshdPorts;
    Strings checkpointVipServers;
    int hierarchyFanout = 0;

    EnergySettings energy;

    // Keywords that are not given have their defaults. Throws QvError.
    static Settings parse(const MasterFile& masterFile, const ConfigEntries& entries);
    static bool isKeyword(std::string_view keyword);
    // Makes these the settings of the process.
    static void install(Settings settings);

    bool fromDatabase() const { return !masterFile.dataSource.empty(); }
    bool isAdministrator(const string& user) const { return contains(administrators, user); }
    // Root, the administrator account, or a user whom CORVAL_ADMIN names.
    bool mayAdminister(uid_t uid) const;
    bool usesIpv6() const { return equalIgnoringCase(socketFamily, "ipv6"); }
    bool operator==(const Settings&) const = default;
};

// The settings in force; before any are installed, the defaults. They never change and never go away: a new
// configuration makes new ones. So any thread may read them without a lock.
const Settings& settings();
