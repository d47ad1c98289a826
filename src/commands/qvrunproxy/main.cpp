// qvrunproxy: runs a command as a running step's user, in that step's environment.
#include "commands/cmdutil/DebugLog.h"
#include "fwork/Channel.h"
#include "job/UserProgram.h"
#include "process/ApiProcess.h"
#include "process/Version.h"
#include "util/QvError.h"

#include <unistd.h>

namespace qvrunproxy {

namespace {

enum ExitCode { TooFewArguments = 1, Failed = -1 };

class QueryUserEnvOutboundTransaction : public OutboundTransAction {
public:
    QueryUserEnvOutboundTransaction() : OutboundTransAction(QueryUserEnvCmd) {}

    string uname;
    Strings envp;

private:
    static constexpr int retryMax = 3;

    bool do_command() override
    {
        if (!stream->endofrecord() || !stream->receiveRecord(uname, envp))
            return false;
        for (const string& variable : envp)
            dprintfx(Debug::Progress, "%s: %s.\n", dprintf_command(), variable.c_str());
        return true;
    }

    _reinit_rc reInit() override
    {
        const bool again = ++retryCount <= retryMax;
        dprintfx(Debug::Progress, "%s: Tranaction failed %d times.  %s\n", dprintf_command(), retryCount,
                 again ? "Retrying." : "Giving up.");
        return again ? RETRY : DEQUEUE;
    }

    int retryCount = 0;
};

bool fetch_user_env(const string& stepId, QueryUserEnvOutboundTransaction& query)
{
    try {
        ApiProcess::create();
    } catch (const QvError& error) {
        return failure("%s", error.explain().c_str());
    }
    return !stepId.contains('/') &&
           sendNow(Destination::onPath(QV_XactStarter, settings().comm + "/." + stepId + "_child_sun"), query);
}

// Leaves optind at the command.
bool readStepId(int argc, char** argv, string& stepId)
{
    opterr = 0;
    for (int option = 0; stepId.empty() && (option = getopt(argc, argv, "+s:")) != -1;) {
        if (option != 's')
            return false;
        stepId = optarg;
        dprintfx(Debug::Progress, "%s: -s specified, with value = %s.\n", dprintf_command(), optarg);
    }
    return true;
}

void passDisplay(Strings& environment)
{
    if (const char* const display = getenv("DISPLAY"))
        for (string& variable : environment)
            if (variable.starts_with("DISPLAY="))
                variable = string("DISPLAY=") + display;
}

// Returns only after a failure.
void runInShell(const string& user, Strings environment, const string& command)
{
    dprintfx(Debug::Progress, "User name is %s.\n", user.c_str());
    const std::optional<Account> account = getpwnam_qv(user);
    Strings arguments{account && !account->shell.empty() ? account->shell : "/bin/sh"};
    if (!command.empty())
        arguments.insert(arguments.end(), {"-c", command.starts_with("/") ? "exec " + command : command});

    string listing;
    for (size_t index = 0; index < arguments.size(); ++index)
        listing.appendf("arguments[%zu]=%s ", index, arguments[index].c_str());
    dprintfx(Debug::Progress, "%s:\n%s\n", dprintf_command(), listing.c_str());
    qvsetpenv(user, account ? &*account : nullptr, std::move(environment), arguments);
}

int run(int argc, char** argv)
{
    const char* const cmdName = dprintf_command();
    printToStderrOrDebugLog();
    if (argc > 1 && string(argv[1]) == "-v")
        return fputs(versionLine(cmdName).c_str(), stdout) < 0;
    if (argc < 3) {
        dprintfx(Debug::Error, "%s: Not enough arguments specified.  Cannot continue!\n", cmdName);
        return TooFewArguments;
    }
    string stepId;
    if (!readStepId(argc, argv, stepId)) {
        dprintfx(Debug::Error, "%s: Error processing arguments.  Cannot continue!\n", cmdName);
        return Failed;
    }

    // Unquoted, as a remote shell would pass them.
    string command;
    for (int index = optind; index < argc; ++index)
        command.appendf("%s ", argv[index]);
    dprintfx(Debug::Progress, "%s: stepid: %s COMMAND: %s\n", cmdName, stepId.c_str(), command.c_str());

    QueryUserEnvOutboundTransaction query;
    if (!fetch_user_env(stepId, query)) {
        dprintfx(Debug::Error, "%s: Failed to fetch job step environment variables to run \"%s\".\n", cmdName,
                 command.c_str());
        return Failed;
    }
    passDisplay(query.envp);
    runInShell(query.uname, std::move(query.envp), command);
    dprintfx(Debug::Error, "%s: exec of \"%s\" failed.\n", cmdName, command.c_str());
    return Failed;
}

} // namespace

} // namespace qvrunproxy

int main(int argc, char** argv)
{
    return qvrunproxy::run(argc, argv);
}
