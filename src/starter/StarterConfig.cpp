// The starter's options, its configuration and log, and the checks before it asks for a step.
#include "afs/SetPag.h"
#include "fwork/Mailer.h"
#include "process/Version.h"
#include "starter/Administrator.h"
#include "starter/CoreDump.h"
#include "starter/Messages.h"
#include "starter/Starter.h"
#include "starter/StarterCmds.h"
#include "util/QvError.h"

#include <sys/stat.h>
#include <unistd.h>

namespace starter {

namespace {

// What the execution daemon and the starter speak; not the version of the streams.
constexpr int StarterProtocol = 239;

} // namespace

void Starter::initialize(int argc, char** argv)
{
    holdSignals();
    startd_pid = getppid();
    setsid();
    umask(0);
    for (int index = 1; index < argc; ++index) {
        const string option = argv[index];
        if (!option.starts_with("-"))
            continue;
        if (option == "-v") {
            fputs(versionLine(myName()).c_str(), stdout);
            exitNow(VersionShown);
        }
        if (option == "-r")
            _recovering = true;
        else if (string& value = valueOfOption(option); index + 1 < argc)
            value = argv[++index];
    }
    registerCommands(commands);
}

string& Starter::valueOfOption(const string& option)
{
    const std::pair<const char*, string&> options[] = {{"-C", coredumpDirectory},
                                                       {"-c", comm_directory},
                                                       {"-f", qv_freezer_dir},
                                                       {"-p", passed_protocol},
                                                       {"-s", step_id_arg}};
    for (const auto& [name, value] : options)
        if (option == name)
            return value;
    dprintfx(Debug::Error, "Usage: %s -p protocol [-c directory] [-C directory] [-f directory] [-s step] [-r] [-v]\n",
             myName());
    exitNow(Usage);
}

void Starter::config()
{
    init_params();
    checkProtocol();
    checkCommDirectory();
    afs_SetPag();
    if (step_id_arg.empty())
        enableOrphanTimer();
    dprintfx(Debug::Always, "%s ********** STARTER starting up ***********\n", step_id);
}

// Unlike a daemon, the starter makes no records of the cluster's machines.
void Starter::init_params()
{
    try {
        Settings read = QvConfig::readSettings();
        _classNiceValues = QvConfig::readAdministration(read).classNiceValues;
        Settings::install(std::move(read));
    } catch (const QvError& error) {
        if (!_configured)
            throw;
        dprintfx(Debug::Always, "%sThe previous configuration stays in force.\n", error.explain().c_str());
    }
    init_printer();
    if (!std::exchange(_configured, true))
        restAsAdministrator();
    setCoreDumpHandlers(coredumpDirectory.empty() ? settings().starter.coredumpDirectory : coredumpDirectory);
}

int Starter::niceOfClass(const string& name) const
{
    const auto found = _classNiceValues.find(name);
    return found == _classNiceValues.end() ? 0 : found->second;
}

void Starter::init_printer()
{
    if (const FileDesc null = FileDesc::open("/dev/null", O_RDWR))
        dup2(null.fd(), STDERR_FILENO);
    QvNetProcess::init_printer();
}

string Starter::form_logfilename() const
{
    if (log_name.empty() && !settings().starter.log.empty())
        log_name = settings().starter.log + '.' + getpid();
    return log_name;
}

void Starter::checkProtocol() const
{
    const char* const passed = passed_protocol.c_str();
    if (passed_protocol.empty()) {
        dprintfx(Debug::Always, "Startd protocol version was not passed. Exiting\n");
        exitNow(NoProtocol);
    }
    dprintfx(Debug::Daemon, "Startd protocol version \"%s\" passed.\n", passed);
    const std::optional<int> version = parseInt(passed_protocol);
    if (!version) {
        dprintfx(Debug::Always, "Non-numeric startd protocol version\"%s\" was passed. Exiting\n", passed);
        exitNow(ProtocolNotNumeric);
    }
    if (version != StarterProtocol) {
        dprintfx(Debug::Always,
                 "Startd protocol version \"%s\" does not match starter protocol version \"%d\". Exiting\n", passed,
                 StarterProtocol);
        exitNow(WrongProtocol);
    }
}

void Starter::checkCommDirectory() const
{
    if (comm_directory.empty())
        return;
    dprintfx(Debug::Daemon, "Startd communication directory \"%s\" passed.\n", comm_directory.c_str());
    if (comm_directory == settings().comm)
        return;
    reportCommDirError();
    dprintfx(Debug::Always, "Starter exiting\n");
    exitNow(WrongCommDirectory);
}

void Starter::reportCommDirError() const
{
    dprintfx(Debug::Daemon, "Reporting communication directory inconsistency to administrators.\n");
    const string lines[] = {
        formatted("The communication directory, \"%s\",  in use by startd on \"%s\", is inconsistent with the "
                  "communication directory, \"%s\", specified by the \"COMM\" keyword in the configuration file.\n",
                  comm_directory.c_str(), localName(), settings().comm.c_str()),
        formatted("Starter processes cannot run on %s with this inconsistency.\n", localName()),
        formatted("Either the \"COMM\" keyword in the configuration file must be changed, or Corvalle must be recycled "
                  "on %s\n",
                  localName()),
    };
    LocalMailer mail(settings().administrators, "Corvalle Problem\n");
    for (const string& line : lines) {
        dprintfx(Debug::Always, "%s", line.c_str());
        mail.append(line);
    }
    mail.send();
}

} // namespace starter
