// qvspawn: takes the place of the remote shell inside a parallel step.
#include "commands/cmdutil/DebugLog.h"
#include "commands/qvspawn/Spawn.h"
#include "process/Version.h"
#include "util/Debug.h"
#include "util/Text.h"

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace qvspawn {

namespace {

enum ExitCode { Done = 0, TooFewArguments = 1, LimitExceeded = 1, Failed = -1 };

const char* cmdName()
{
    return dprintf_command();
}

int complain(const char* problem, ExitCode code)
{
    dprintfx(Debug::Error, "%s: %s Cannot continue!\n", cmdName(), problem);
    return code;
}

// Removes the host from a remote shell's arguments. Empty when there is none.
string takeHost(std::vector<char*>& arguments)
{
    constexpr size_t LastOption = 4;
    size_t index = 1;
    while (index <= LastOption && index < arguments.size()) {
        const string option = string(arguments[index]).substr(0, 2);
        if (option == "-l") {
            dprintfx(Debug::Progress, "Skipping option \"%s %s\" while looking for target host.\n", arguments[index],
                     index + 1 < arguments.size() ? arguments[index + 1] : "");
            index += 2;
        } else if (option == "-q" || option == "-n" || option == "-x") {
            dprintfx(Debug::Progress, "Skipping option \"%s\" while looking for target host.\n", arguments[index]);
            ++index;
        } else {
            break;
        }
    }
    if (index >= arguments.size())
        return {};
    const string host = arguments[index];
    arguments.erase(arguments.begin() + static_cast<long>(index));
    return host;
}

// What follows the options, which have no effect; nothing after an unknown one.
std::optional<string> commandOf(std::vector<char*> arguments)
{
    const int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    opterr = 0;
    for (int option = 0; (option = getopt(count, arguments.data(), "+l:nqx")) != -1;)
        if (option == '?')
            return std::nullopt;
    string command;
    for (int index = optind; index < count; ++index)
        command.appendf("%s ", arguments[index]);
    return command;
}

// So that no socket becomes descriptor 0.
void occupyStandardInput()
{
    FileDesc null = FileDesc::open("/dev/null", O_RDONLY);
    if (!null)
        dprintfx(Debug::Error,
                 "%1$s: 2539-489 Unable to open /dev/null (errno = %2$d) to re-direct stdin. Continuing.\n", cmdName(),
                 errno);
    else if (null.fd() == STDIN_FILENO && null.detach() == STDIN_FILENO)
        dprintfx(Debug::Progress, "DEBUG: Consumed fd = %d.\n", STDIN_FILENO);
}

long transferToStdout(QvSocket& task)
{
    task.timeout_interval = QvSocket::NoTimeout;
    long copied = 0;
    char block[8192];
    ssize_t count = 0;
    for (; (count = task.read(block, sizeof block)) > 0; copied += count)
        if (fwrite(block, count, 1, stdout) != 1 || fflush(stdout) != 0)
            return copied;
    if (count == 0)
        dprintfx(Debug::Progress, "%s - DEBUG - encountered EOF from file descriptor %d.\n", cmdName(), task.fd());
    else
        dprintfx(Debug::Progress, "%s - DEBUG - encountered rc = %zd, errno = %d, from file descriptor %d.\n",
                 cmdName(), count, errno, task.fd());
    return copied;
}

string explanationOf(int result, const char* host)
{
    switch (result) {
    case AllTasksStarted:
        return formatted("%1$s: 2512-943 All tasks have already started on %2$s.\n", cmdName(), host);
    case StepNotFound:
        return formatted("%1$s: 2512-944 The step to start was not found on %2$s.\n", cmdName(), host);
    case StepTerminated:
        return formatted("%1$s: 2512-945 The step running on %2$s has already terminated.\n", cmdName(), host);
    default:
        return formatted(
            "%1$s: 2512-942 A communication error occurred while trying to connect to Corval_startd on %2$s.\n",
            cmdName(), host);
    }
}

void runTask(const string& host, const string& stepId, const string& command, bool stdio)
{
    QvSocket task;
    if (const int result = qv_spawn_mpich_task(host, stepId, command, stdio, task)) {
        const string message = explanationOf(result, host.c_str());
        fputs(message.c_str(), stdout);
        dprintfx(Debug::Progress, "%s", message.c_str());
        return;
    }
    dprintfx(Debug::Progress, "%s - DEBUG - The remote process is started on host %s. The file descriptor is = %d.\n",
             cmdName(), host.c_str(), task.fd());
    const long copied = transferToStdout(task);
    dprintfx(Debug::Progress, "%s - DEBUG - %ld bytes of std i/o received from host %s. The file descriptor is = %d.\n",
             cmdName(), copied, host.c_str(), task.fd());
}

void runSshd(const string& host, const string& stepId)
{
    const int port = spawn_sshd(host, stepId);
    dprintfx(Debug::Progress, "%s - DEBUG - The sshd process is started on host %s, listening on port %d.\n", cmdName(),
             host.c_str(), port);
    printf("%d", port);
}

int run(std::vector<char*> arguments)
{
    const string name = cmdName();
    const bool stdio = name == "qvspawn.stdio";
    const bool sshd = name == "qvspawn.sshd";
    if (name != "qvspawn" && !stdio && !sshd) {
        fprintf(stderr, "%s: Binary is named incorrectly. It must be qvspawn or qvspawn.stdio.  Cannot continue!\n",
                cmdName());
        return Failed;
    }
    printToStderrOrDebugLog();
    for (const int limit : {SIGXCPU, SIGXFSZ})
        signal(limit, [](int) { _exit(LimitExceeded); });

    // A parallel library cleans up through its remote shell; here the starters do that.
    if (std::ranges::any_of(arguments, [](const char* argument) { return string(argument).contains("kill"); }))
        return Done;
    if (arguments.size() > 1 && string(arguments[1]) == "-v")
        return fputs(versionLine(cmdName()).c_str(), stdout) < 0;

    const bool tooFew = arguments.size() < 3;
    if (sshd && !tooFew)
        arguments.resize(2);
    const string host = takeHost(arguments);
    if (!sshd && (tooFew || host.empty()))
        return complain("Not enough arguments specified. ", TooFewArguments);
    const char* const stepId = getenv("CORVAL_STEP_ID");
    if (!stepId)
        return complain("CORVAL_STEP_ID is not set!", Failed);
    const std::optional<string> command = sshd ? string() : commandOf(arguments);
    if (!command)
        return complain("Error processing arguments. ", Failed);
    dprintfx(Debug::Progress, "%s - DEBUG - host: %s, step_id: %s COMMAND: %s\n", cmdName(), host.c_str(), stepId,
             command->c_str());

    // The caller reads the outcome from standard output, not from the exit status.
    occupyStandardInput();
    sshd ? runSshd(host, stepId) : runTask(host, stepId, *command, stdio);
    dprintfx(Debug::Progress, "%s - DEBUG - exiting for host %s!\n", cmdName(), host.c_str());
    return Done;
}

} // namespace

} // namespace qvspawn

int main(int argc, char** argv)
{
    return qvspawn::run({argv, argv + argc});
}
