// qvrstatus: the status of the cluster, its machine groups, machines and regions.
#include "commands/cmdutil/CommandLine.h"
#include "commands/cmdutil/Heap.h"
#include "commands/qvrstatus/Report.h"
#include "config/Settings.h"
#include "util/Printer.h"

namespace qvrstatus {

namespace {

qvr_handle initialize()
{
    qvr_handle handle;
    qvr_error_record error;
    if (qvr_init_resmgr(QVR_API_VERSION, handle, error) != QVR_API_OK)
        throw QvError(*error);
    if (settings().resourceManagers.empty())
        throw QvError(
            formatted("%1$s: The resource manager is not defined in the Corvalle configuration file.\n", MyName));
    return handle;
}

void run(int argc, char** argv)
{
    Options options;
    options.readLevel(argc, argv);
    qvr_handle handle = initialize();
    options.readListing(argc, argv);
    report(handle, options);
}

} // namespace

} // namespace qvrstatus

int main(int argc, char** argv)
{
    keepHeapInHugePages();
    // Errors and usage go to standard output too.
    Printer::printListingToStdout();
    if (!NLS_CommandLineCheck(argc, argv))
        return 1;
    try {
        qvrstatus::run(argc, argv);
        return 0;
    } catch (const qvrstatus::Exit& exit) {
        return exit.code;
    } catch (const QvError& error) {
        dprintfx(Debug::Error, "%s", error.explain().c_str());
        return 1;
    }
}
