// qvracctmrg: merges the machines' history files into one.
#include "api/AdminCommand.h"
#include "commands/cmdutil/CommandLine.h"
#include "commands/qvracctmrg/AcctMrgCommand.h"
#include "process/ApiProcess.h"
#include "util/Printer.h"

#include <unistd.h>

namespace qvracctmrg {

namespace {

// Collects the history of a list of hosts into one file and reports on each host. parseOptions
// ends the process itself for help, version and wrong usage; otherwise run checks the permission,
// settles the directory and the hosts, and asks one host after another through a single
// AcctMrgCommand. An outcome that reports a host's failure does not stop the loop or change the
// exit code, whereas a QvError ends the command with 1.
constexpr const char* MyName = "qvracctmrg";

// The help of the options of this command alone.
constexpr const char* OwnOptionsHelp = R"( -R  Collect reservation history rather than job history.

 -h  <hostlist>

     Specifies a blank delimited list of machines from which to collect data.
     The default is all machines in the Corvalle cluster.

 -d  <directory>

     Specifies the directory to hold the new global history file. If not
     specified, the directory specified in the GLOBAL_HISTORY keyword in the
     configuration file is used.

qvracctmrg merges individual machine history files together into a single
history file named globalhist.YYYYMMDDHHmm or, if -R is used,
reservation_globalhist.YYYYMMDDHHmm. By default, it collects data from
all the machines identified in the administration file. To override the
default, specify a machine or a list of machines using the -h flag.

)";

// Empty machineNames stand for all machines of the cluster, and an absent directory for the
// configured one.
struct Options {
    bool reservation = false;
    Strings machineNames;
    std::optional<string> directory;
};

// Never returns, so the cases that call it need no break. The ending follows the synopsis directly
// and has to bring its own line break.
[[noreturn]] void usage(int code, const char* ending = " \n")
{
    dprintfx(Debug::Error, "%1$s: Usage: qvracctmrg [-?] [-H] [-v] [-R] [-h <hostlist>] [-d <directory>]%2$s", MyName,
             ending);
    exit(code);
}

Options parseOptions(int argc, char** argv)
{
    // Once this has passed, a '?' from getopt means a bad option, which the default case answers
    // with exit code 1.
    if (asksForUsage(argc, argv))
        usage(0);
    Options options;
    // The leading "+" makes getopt stop at the first word that is no option, so a stray word
    // leaves optind short of argc and is refused after the loop.
    for (int letter = 0; (letter = getopt(argc, argv, "+H?vRh:d:")) != -1;)
        switch (letter) {
        case 'H':
            usage(0, (string("\n\nOptions:\n\n") + CommonOptionsHelp + OwnOptionsHelp).c_str());
        case 'v':
            printVersion();
            exit(0);
        case 'R':
            options.reservation = true;
            break;
        case 'h':
            options.machineNames.push_back(formFullHostname(optarg));
            // getopt hands over one word for -h; the others are taken here, and optind is moved
            // past them for getopt to resume there. "-h a b -R" gives the hosts a and b, then the
            // option -R. A repeated -h adds to the list.
            while (optind < argc && *argv[optind] && *argv[optind] != '-')
                options.machineNames.push_back(formFullHostname(argv[optind++]));
            break;
        case 'd':
            options.directory = optarg;
            break;
        default:
            usage(1);
        }
    if (optind < argc)
        usage(1);
    return options;
}

bool isPermitted()
{
    if (!checkZkSecKeyword("SEC_ADMIN_GROUP", settings().securityAdminGroup))
        return false;
    // There are no DCE credentials that it could accept.
    const Verdict verdict = settings().dceEnabled ? Verdict::RefusedByDce : verifyConfig();
    // A missing file does not bar the command; the remaining verdicts are explained and refused.
    if (verdict == Verdict::Permitted || verdict == Verdict::FileMissing)
        return true;
    explain(verdict);
    return false;
}

// Takes bytesXfer from the command, so it has to run before the next sendTransaction, which sets
// that count back to 0.
void report(AcctMrgCommand::Outcome outcome, const AcctMrgCommand& command, const char* host)
{
    switch (outcome) {
    case AcctMrgCommand::Transferred:
        return dprintfx(Debug::Output, "%1$s: History transferred successfully from %2$s (%3$ld bytes)\n", MyName, host,
                        command.bytesXfer);
    case AcctMrgCommand::NotConnected:
        return dprintfx(Debug::Error, "%1$s: 2512-021 Cannot connect to Corval_schedd on host %2$s.\n", MyName, host);
    case AcctMrgCommand::NotSent:
        return dprintfx(Debug::Error, "%1$s: 2512-017 Command transmission to Corval_schedd on host %2$s failed.\n",
                        MyName, host);
    case AcctMrgCommand::NoSpace:
        return dprintfx(Debug::Error,
                        "%1$s: 2512-150 Not enough available filesystem space for %2$s. Transfer from %3$s aborted.\n",
                        MyName, command.historyFile.c_str(), host);
    case AcctMrgCommand::EmptyHistory:
        return dprintfx(Debug::Error, "%1$s: History file has a length of 0 on host %2$s.\n", MyName, host);
    case AcctMrgCommand::NoHistory:
        return dprintfx(Debug::Error, "%1$s: No history file is available on host %2$s.\n", MyName, host);
    case AcctMrgCommand::NotReceived:
    case AcctMrgCommand::NotPermitted:
        dprintfx(Debug::Error, "%1$s: Error receiving history file from %2$s.\n", MyName, host);
        // A refusal shares the general message and then gets its own explanation.
        if (outcome == AcctMrgCommand::NotPermitted)
            explainGroupRefusal("ZKSEC", "ZKSEC");
    }
}

int run(const Options& options)
{
    ApiProcess::create();
    if (!isPermitted())
        return 1;
    // An empty name given with -d still counts as a value: the configured directory does not
    // replace it, and the test below refuses it.
    const string directory = options.directory.value_or(settings().globalHistory);
    if (directory.empty()) {
        dprintfx(
            Debug::Error,
            "%1$s: 2512-152 GLOBAL_HISTORY is not specified in config file\nand user did not specify output directory.\n",
            MyName);
        return 1;
    }
    const std::optional<Strings> hosts =
        options.machineNames.empty() ? getClusterMachineNamesFromResd() : options.machineNames;
    // Only the lack of a list is a failure. An empty list passes, and then no host is contacted.
    if (!hosts)
        return 1;

    // One object serves the whole loop because its constructor puts the current minute into the
    // file name. With a new object for each host, a run that crosses a minute would scatter the
    // histories over several files.
    AcctMrgCommand command(directory, options.reservation);
    // The command is passed by reference, so report sees the byte count of the finished transfer
    // in whatever order the arguments are evaluated.
    for (const string& host : *hosts)
        report(command.sendTransaction(host), command, host.c_str());
    return 0;
}

} // namespace

} // namespace qvracctmrg

int main(int argc, char** argv)
{
    // Comes before the character check, so that a complaint from there goes to standard output
    // too.
    Printer::printToStdout();
    if (!NLS_CommandLineCheck(argc, argv))
        return 1;
    try {
        return qvracctmrg::run(qvracctmrg::parseOptions(argc, argv));
    } catch (const QvError& error) {
        dprintfx(Debug::Error, "%s", error.explain().c_str());
        return 1;
    }
}
