// One pass over the configuration: what the master refuses, and what it takes from it.
#include "db/ConfigDatabase.h"
#include "fwork/Mailer.h"
#include "fwork/RASModule.h"
#include "master/AdminMail.h"
#include "master/Master.h"
#include "process/Version.h"
#include "thread/Process.h"
#include "util/Files.h"
#include "util/UserId.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace master {

namespace {

// Applies the configuration to the master, at the start and again while reconfig_count is above 0.
// Master::init_params leads: it looks at the environment, lets the base class do its part, and
// then runs the checks, which log what they find and call refuse() for what the master cannot run
// with. After them come the steps that take values over: the restart limit, the roles, file system
// monitoring, the site's script, the report to the central manager and the database connections.
// The helpers share no state of their own but work on settings() and the master.
constexpr int MostRestartsPerHour = 120;
constexpr long ForgivingWithoutRestarts = 32767; // milliseconds
constexpr int DefaultAccountingPolicy = 300;
constexpr int FewestConnections = 1;
constexpr int MostConnections = 5;

void checkEnvironment()
{
    // A value is accepted when QV_MALLOCTYPE holds the same one, so setting both lets the daemons
    // start with it.
    if (const string type = getenv("MALLOCTYPE"); !type.empty() && type != getenv("QV_MALLOCTYPE")) {
        dprintfx(Debug::Error, "MALLOCTYPE = %s\n", type.c_str());
        theMaster().refuse("Corvalle daemons cannot be run with environment variable MALLOCTYPE set. Corvalle has NOT "
                           "been started.\n");
    }
    const string loader = getenv("LDR_CNTRL");
    if (equalIgnoringCase(loader, "large_page_data=y") || equalIgnoringCase(loader, "large_page_data=m")) {
        dprintfx(Debug::Error, "LDR_CNTRL = %s\n", loader.c_str());
        theMaster().refuse("Corvalle daemons cannot be run with large pages enabled.\n You must disable large pages in "
                           "your environment before starting Corvalle.  Corvalle has NOT been started.\n");
    }
}

void checkSecurity()
{
    // dceEnabled outweighs the named mechanism. The name is put in upper case first, so "zksec" is
    // refused just like "ZKSEC".
    const string mechanism = settings().dceEnabled ? "DCE" : upperCase(settings().securityMechanism);
    if (mechanism == "DCE" || mechanism == "ZKSEC") {
        dprintfx(Debug::Error, "%1$s: 2512-047 Version %2$s of Corvalle for Linux does not support %3$s security.\n",
                 MasterName, ProductVersion, mechanism.c_str());
        theMaster().refuse("Corvalle will be terminated.\n");
    }
    if (!settings().masterFile.accountExists) {
        dprintfx(Debug::Error,
                 "%1$s: 2512-712 Corvalle daemons cannot be run while CorvalUserid \"%2$s\" is not in /etc/passwd "
                 "file.\n",
                 MasterName, settings().masterFile.userid.c_str());
        theMaster().refuse("Corvalle will be terminated.\n");
    }
}

void checkOwnFiles()
{
    const char* const program = settings().master.program.c_str();
    if (!*program) {
        OXRErrorLog(StartupErrorLog, "MASTER not specified in config file. Exiting");
        dprintfx(Debug::Error, "MASTER not specified in config file.\n");
        theMaster().refuse("Corvalle will be terminated\n");
    } else if (const int result = access(program, X_OK), error = errno; result != 0) {
        // errno was saved together with the result of access, because this logging call may change
        // it before the next line prints it.
        OXRErrorLog(StartupErrorLog, "MASTER=%s: cannot execute. Exiting", program);
        dprintfx(Debug::Error, "MASTER=%s: cannot execute, accessx rc = %d, errno = %d\n", program, result, error);
        theMaster().refuse("Corvalle will be terminated\n");
    }
    if (settings().master.log.empty()) {
        OXRErrorLog(StartupErrorLog, "MASTER_LOG not specified in config file. Exiting.");
        dprintfx(Debug::Error, "MASTER_LOG not specified in config file.\n");
        theMaster().refuse("Corvalle will be terminated\n");
    }
}

void checkLists()
{
    // A binary search needs the machine list sorted in the order of string's own comparison,
    // otherwise it can miss a name that is there. A missing name matters only with
    // machineAuthenticate. Without it the master goes on and logs nothing.
    if (std::ranges::binary_search(QvCluster::this_cluster().get_machine_list(), localHostName())) {
        dprintfx(Debug::Progress, "%s is on the cluster machine list\n", localHostName().c_str());
    } else if (settings().machineAuthenticate) {
        OXRErrorLog(StartupErrorLog, "This machine is not in machine list. Exiting");
        theMaster().refuse("Corvalle cannot continue; this host not in machine list\n");
    }
    if (settings().administrators.empty()) {
        OXRErrorLog(StartupErrorLog, "CORVAL_ADMIN not specified in config file. Exiting");
        dprintfx(Debug::Error, "CORVAL_ADMIN not specified in config file\n");
        theMaster().refuse("Corvalle will be terminated\n");
    }
    for (const string& administrator : settings().administrators)
        dprintfx(Debug::Progress, "%s is a Corvalle administrator \n", administrator.c_str());
}

// Nothing here refuses the start, and the settings themselves are left as they are.
void warnOfOddValues()
{
    if (settings().bin.empty())
        dprintfx(Debug::Error, "BIN not specified in config file; function may be lost.\n");
    if (settings().jobLimitPolicy < 1) {
        dprintfx(Debug::Error, "WARNING: Value specified for JOB_LIMIT_POLICY (%d) is invalid\n",
                 settings().jobLimitPolicy);
        // The blank padded to eight columns sets the following lines in under the warning.
        dprintfx(Debug::Error, "%8s Default value (POLLING_FREQUENCY*POLLS_PER_UPDATE)\n", " ");
        dprintfx(Debug::Error, "%8s will be used\n\n", " ");
    }
    if (settings().jobAccountingPolicy < 1) {
        dprintfx(Debug::Error, "WARNING: Value specified for JOB_ACCT_Q_POLICY (%d) is invalid\n",
                 settings().jobAccountingPolicy);
        dprintfx(Debug::Error, "%8s Default value (%d) will be used\n\n", " ", DefaultAccountingPolicy);
    }
}

void logSettings()
{
    const Settings& given = settings();
    const std::pair<const char*, string> values[] = {
        {"Master_executable", given.master.program},
        {"Master_log", given.master.log},
        {"Machine_Authenticate", string(int(given.machineAuthenticate))},
        {"CorvalBin", given.bin},
        {"PublishObituaries", string(int(given.publishObituaries))},
        {"Lines", string(given.obituaryLines)},
        {"RestartsPerHour", string(given.restartsPerHour)},
    };
    for (const auto& [name, value] : values)
        dprintfx(Debug::Progress, "CONFIG - Master::init_params - %s = %s\n", name, value.c_str());
}

// The site's own start-up script is the administrator's file. It runs as that account, with the account's own groups
// and in its home folder, so that nothing of whoever started the master reaches it.
class StartupScript : public Process {
public:
    // The groups are read from the member, since the parameter has been moved from by then. This
    // relies on _account being declared before _groups.
    explicit StartupScript(Account account) : _account(std::move(account)), _groups(_account.groups()) {}

private:
    bool initialize() override
    {
        // The change of account comes first, so the home folder is entered with the account's
        // rights and not the master's. If either step fails, the answer is false.
        return becomeUser(_account.uid, _account.gid, _groups) && chdir(_account.home.c_str()) == 0;
    }

    const Account _account;
    const std::vector<gid_t> _groups;
};

void run_corvalrc()
{
    const MasterFile& administrator = settings().masterFile;
    const string script = administrator.home + "/.qvrc";
    // The script is optional: without the account or the file, the master goes on without a word.
    // As init_params calls this on each pass, the script also runs again after a reconfiguration.
    if (!administrator.accountExists || access(script.c_str(), F_OK) != 0)
        return;
    const std::optional<Account> account = getpwuid_qv(administrator.uid);
    if (!account)
        return;
    StartupScript child(*account);
    ProcessArgs arguments = ProcessArgs::of({script});
    std::ranges::fill(arguments.descriptors, ProcessArgs::Null);
    // The master waits for the script, so a slow one holds up the rest of init_params. How the
    // script ended is not looked at.
    if (child.spawn(arguments))
        child.wait();
}

// Sends two flags, startd first and schedd second, both false. It does not look at the settings,
// so it may be queued only when neither daemon is configured here, as reportIdleMachine makes
// sure.
bool sendNeitherRunsHere(QvStream& stream)
{
    for (const char* const flag : {"startd_runs_here", "schedd_runs_here"})
        if (!stream.put(false))
            return failure("Cannot send %s to Negotiator\n", flag);
    return stream.endofrecord();
}

void reportIdleMachine()
{
    const MachineSettings& local = QvMachine::local().config;
    if (local.startdRunsHere || local.scheddRunsHere)
        return;
    dprintfx(Debug::Progress, "Startd and Schedd are both configured to FALSE, updating Central Manager. \n");
    theMaster().queueNegotiator(
        makeRef<Request>(SendDaemonsRunsHereCmd, OutboundTransAction::RetryForEver, sendNeitherRunsHere));
}

} // namespace

void Master::init_params()
{
    // None is 0, so the environment is checked only when no version report was asked for.
    if (!options.FullVersion)
        checkEnvironment();
    if (equalIgnoringCase(string(getenv("QV_ENABLE_TCP_REUSE")), "yes"))
        _tcpReuse.allow();
    QvNetProcess::init_params();

    logSettings();
    checkSecurity();
    checkOwnFiles();
    checkLists();
    // A first pass only: a master that is already running is not put to this test on a
    // reconfiguration.
    if (reconfig_count == 0)
        refuseUnlessStartingDaemons();
    warnOfOddValues();
    setRestartLimit();
    // The roles must be configured before the next step asks them whether this machine is a
    // candidate. The RAS log is set up only where at least one of them says so.
    for (FailoverRole& held : _roles)
        held.configure();
    if (std::ranges::any_of(_roles, &FailoverRole::isCandidate))
        RASModule::getDefRASModule().configure("MASTER.RAS");
    _fileSystems.start_fs_monitor();
    run_corvalrc();
    reportIdleMachine();
    // Connections are opened only when the settings come from the database, and then the master
    // cannot do without them: a failure ends the process with 1.
    if (settings().fromDatabase() && !initDBConnectionPool(FewestConnections, MostConnections))
        exit(1);
    if (reconfig_count == 0)
        leaveTerminal();
    dprintfx(Debug::Progress, "Leaving Master::init_params\n");
}

void Master::setRestartLimit()
{
    // Only the upper end is limited: 200 becomes 120 and is logged, while 0 or a negative number
    // stays and is dealt with below.
    RestartsPerHour = std::min(settings().restartsPerHour, MostRestartsPerHour);
    if (RestartsPerHour < settings().restartsPerHour)
        dprintfx(Debug::Error, "Reduced RESTARTS_PER_HOUR to %d\n", RestartsPerHour);
    // The hour is shared out evenly: 10 restarts give an interval of 6 minutes, 120 give half a
    // minute. With 0 or less the fixed interval is taken, which also avoids dividing by zero.
    theRestartTimer.update_interval(RestartsPerHour > 0 ? 60 * Minute / RestartsPerHour : ForgivingWithoutRestarts);
}

} // namespace master
