// qvrclusterauth: sets up cluster authentication.
#include "commands/cmdutil/CommandLine.h"
#include "commands/qvrclusterauth/ClusterAuth.h"
#include "util/Printer.h"
#include "util/QvError.h"

#include <unistd.h>

namespace {

// Reads the options and, for exactly one -k, has the keys made in AuthDirectory. -v and -H answer
// as soon as getopt reaches them, while -k is only counted until all options are read. The helpers
// return exit codes instead of exiting, and main passes them on.
constexpr const char* cmdName = "qvrclusterauth";

// The help of the options of this command alone.
constexpr const char* OwnOptionsHelp = R"( -k  Creates a public and private key, a security certificate,
     and a directory for authorized keys.

)";

int usage(int code, const char* more = "")
{
    dprintfx(Debug::Error, "Usage: %1$s { -? | -H | -v |-k }\n%2$s", cmdName, more);
    return code;
}

int makeKeys()
{
    try {
        qvrclusterauth::qvr_cluster_auth(qvrclusterauth::AuthDirectory);
        return 0;
    } catch (const QvError& error) {
        dprintfx(Debug::Error, "%s", error.explain().c_str());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    Printer::printToStdout();
    if (!NLS_CommandLineCheck(argc, argv))
        return 1;
    if (asksForUsage(argc, argv))
        return usage(0);
    int keyOptions = 0;
    for (int letter = 0; (letter = getopt(argc, argv, "v?Hk")) != -1;)
        switch (letter) {
        case 'v':
            printVersion();
            return 0;
        case 'H':
            return usage(0, (string("\nOptions:\n\n") + CommonOptionsHelp + OwnOptionsHelp).c_str());
        case 'k':
            ++keyOptions;
            break;
        default:
            return usage(1);
        }
    // Waiting until now lets a bad option after -k prevent the work: "-k -x" ends with the usage
    // message and 1, and so do "-k -k" and no option at all.
    return keyOptions == 1 ? makeKeys() : usage(1);
}
