// qvrctl: starts, stops and controls the daemons of one host or of all.
#include "api/AdminCommand.h"
#include "commands/cmdutil/CommandLine.h"
#include "commands/qvrctl/Controller.h"
#include "process/ApiProcess.h"
#include "util/Printer.h"

#include <unistd.h>

namespace qvrctl {

namespace {

constexpr int BadClassesExitCode = 22;

bool isPermitted(const Options& options)
{
    if (!checkZkSecKeyword("SEC_ADMIN_GROUP", settings().securityAdminGroup) ||
        !checkZkSecKeyword("SEC_SERVICES_GROUP", settings().securityServicesGroup))
        return false;
    const Verdict verdict = verifyConfig();
    // Anybody may start the master, which can be run directly just as well.
    if (verdict == Verdict::NotAdministrator && options.startsMaster())
        return true;
    explain(verdict);
    return verdict == Verdict::Permitted;
}

bool classesAreKnown(const Options& options)
{
    if ((options.request() != DRAINCLASS && options.request() != RESUMECLASS) ||
        options.parms->classList.front() == "allclasses")
        return true;
    return ControlCommand(options.parms).verifyClasses(options.do_global ? Strings() : Strings{targetHost(options)});
}

std::optional<string> remoteShell()
{
    const string& configured = settings().remoteShell;
    if (configured == "default")
        return "/usr/bin/rsh";
    if (access(configured.c_str(), F_OK) == 0)
        return configured;
    dprintfx(
        Debug::Error,
        "%1$s: 2512-629 The configuration keyword %2$s is set to \"%3$s\".  However, \"%4$s\" is not found on the system.  Please verify that the full path name of the executable is specified.\n",
        cmdName, "QV_RSH_COMMAND", configured.c_str(), configured.c_str());
    return std::nullopt;
}

int run(Options options)
{
    if (options.request() == RMSHM && !options.do_global && !options.host) {
        runHere(configuratorCommand(RMSHM));
        return 0;
    }
    ApiProcess::create();
    if (!isPermitted(options))
        return 1;
    if (options.request() == CKCONFIG && std::exchange(options.do_global, false))
        printInvalidInput("-g", "ckconfig");
    if (!classesAreKnown(options))
        return BadClassesExitCode;
    const std::optional<string> shell = remoteShell();
    return shell ? Controller(options, *shell).run() : 1;
}

} // namespace

} // namespace qvrctl

int main(int argc, char** argv)
{
    Printer::printToStdout();
    if (!NLS_CommandLineCheck(argc, argv))
        return 1;
    try {
        return qvrctl::run(qvrctl::Options::parse(argc, argv));
    } catch (const QvError& error) {
        dprintfx(Debug::Error, "%s", error.explain().c_str());
        return 1;
    }
}
