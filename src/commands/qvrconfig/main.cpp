// qvrconfig: loads, shows and changes the configuration database.
#include "commands/cmdutil/CommandLine.h"
#include "commands/qvrconfig/Dialog.h"
#include "commands/qvrconfig/Initialisation.h"
#include "commands/qvrconfig/MasterConfigFile.h"
#include "commands/qvrconfig/Results.h"
#include "config/Settings.h"
#include "db/DBLibrary.h"
#include "util/Printer.h"

#include <unistd.h>

namespace qvrconfig {

namespace {

bool namesDatabase(const MasterConfigFile& masterFile)
{
    if (!masterFile.exists())
        dprintfx(Debug::Error, "%1$s: 2539-355 Error processing configuration file. %2$s\n", cmdName, "Corval.cfg");
    else if (masterFile.dataSource().empty())
        printFailure(R_CONFIG_NO_DATA_SOURCE);
    return !masterFile.dataSource().empty();
}

int run(const Options& options)
{
    if (!DBLibrary::init()) {
        printFailure(R_CONFIG_NO_ODBC);
        return Failure;
    }
    // The database takes back a transaction whose process has gone.
    for (const int number : TerminationSignals)
        signal(number, [](int) { _exit(1); });

    if (options.request.op != R_CONFIG_I)
        return namesDatabase(MasterConfigFile(MasterFile::Path)) ? runRequest(options.request) : Failure;
    if (geteuid() == 0 && getegid() == 0)
        return initialiseDatabase(options);
    dprintfx(Debug::Error, "%1$s: 2539-615 The %2$s command must be run as root.\n", cmdName, "-i");
    return Failure;
}

} // namespace

} // namespace qvrconfig

int main(int argc, char** argv)
{
    Printer::printToStdout();
    if (!NLS_CommandLineCheck(argc, argv))
        return qvrconfig::Failure;
    try {
        return qvrconfig::run(qvrconfig::Options::parse(argc, argv));
    } catch (const QvError& error) {
        dprintfx(Debug::Error, "%s", error.explain().c_str());
        return 1;
    }
}
