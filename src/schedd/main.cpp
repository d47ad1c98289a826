// qvuserproxy: does file work and parses job command files for the scheduler daemon, as a job's user.
#include "process/Version.h"
#include "schedd/QvUserProxy.h"

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    using namespace schedd;
    setsid();
    umask(0);
    signal(SIGPIPE, SIG_IGN);
    const std::optional<ProxyOptions> options = ProxyOptions::parse({argv + 1, argv + argc});
    if (!options) {
        fprintf(stderr, "Usage: %s [-v] [-i|-f] [-d|-r|-w|-rw] \n", dprintf_command());
        fputs("This binary should only ever be invoked by the Corval_schedd daemon.\n", stderr);
        return QvUserProxy::Usage;
    }
    if (options->has(ProxyOptions::Version))
        return fputs(versionLine(dprintf_command()).c_str(), stdout) < 0;
    QvUserProxy(*options).run();
}
