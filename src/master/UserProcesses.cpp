// Running a helper program as a user.
#include "master/UserProcesses.h"

#include "config/Settings.h"
#include "util/Debug.h"
#include "util/Files.h"

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace master {

namespace {

constexpr size_t ChunkSize = 8192;
constexpr int LongestErrorText = 1 << 20;

} // namespace

Strings MasterUserProcess::commandLine(const Strings& arguments) const
{
    Strings words{dirname_qv(settings().starter.program) + '/' + cmdName};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

std::optional<string> MasterUserProcess::run(const Strings& commandLine, const string& name,
                                             const OutputHandler& onOutput)
{
    _userLookUp = _credential->initGroupList(); // the child of a threaded program must not even try
    FileDesc input, output, errors;
    if (!open({._command = commandLine.front(), ._arg_array = commandLine, .ownGroup = true}, input, output, errors))
        return formatted("%1$s: 2512-905 Cannot fork process for %2$s. errno=%3$ld [%4$s]\n", dprintf_command(),
                         name.c_str(), long(errno), ::errorText(errno));
    input.close();
    readToEnd(output, errors, onOutput);
    wait();
    return std::nullopt;
}

bool MasterUserProcess::initialize()
{
    if (debugOn(Debug::Checkpoint))
        setenv("QV_KLCR_LOG", (settings().logDirectory + "/ckptlog." + getpid()).c_str(), false);
    Credential::return_code result = _userLookUp == Credential::OKAY ? _credential->setGroups() : _userLookUp;
    if (result == Credential::OKAY && (result = _credential->setProcessCredentials()) == Credential::OKAY)
        return true;
    string text;
    _credential->errorMsg(result, cmdName.c_str(), text);
    dprintf(STDERR_FILENO, "%s", text.c_str());
    _exit(1);
}

// It ends like a helper that ran and failed.
void MasterUserProcess::exec_failure()
{
    dprintf(STDERR_FILENO, "%s: Unable to exec. errno=%d [%s].\n", cmdName.c_str(), errno, ::errorText(errno));
    _exit(ExecFailed);
}

void MasterUserProcess::readToEnd(FileDesc& output, FileDesc& errors, const OutputHandler& onOutput)
{
    const OutputHandler onErrors = [this](const string& chunk) {
        dprintfx(Debug::Checkpoint, "%s: /%s stderr messages: %s", _id.c_str(), cmdName.c_str(), chunk.c_str());
        if (_errors.length() < LongestErrorText)
            _errors += chunk;
    };
    const auto readChunk = [this](FileDesc& pipe, const OutputHandler& handler) {
        char chunk[ChunkSize];
        const ssize_t length = pipe.read(chunk, sizeof chunk);
        if (length > 0)
            return handler(string(chunk, length));
        if (length < 0)
            dprintfx(Debug::Always, "%s: An I/O error occured, errno = %d\n", _id.c_str(), errno);
        pipe.close();
    };

    while (output || errors) {
        pollfd pipes[] = {{output.fd(), POLLIN, 0}, {errors.fd(), POLLIN, 0}};
        if (const int ready = TEMP_FAILURE_RETRY(poll(pipes, std::size(pipes), -1)); ready < 1) {
            dprintfx(Debug::Always, "%s: select for /%s stdio returns %d, errno = %d\n", _id.c_str(), cmdName.c_str(),
                     ready, errno);
            output.close();
            errors.close();
        } else if (pipes[0].revents) {
            readChunk(output, onOutput);
        } else {
            readChunk(errors, onErrors);
        }
    }
}

void MasterUserProcess::signalAsRoot(int signal)
{
    const EffectiveUser root(RootUid);
    kill(signal);
}

int MasterUserProcess::exitCode() const
{
    return WIFEXITED(waitStatus()) ? WEXITSTATUS(waitStatus()) : 0;
}

int MasterUserProcess::terminatingSignal() const
{
    return WIFEXITED(waitStatus()) ? 0 : WTERMSIG(waitStatus());
}

bool MasterUserProcess::dumpedCore() const
{
    return WCOREDUMP(waitStatus());
}

string MasterUserProcess::abnormalEndMessage() const
{
    return formatted("%1$s: 2512-841 Checkpoint or migration failed because the process initiating the operation "
                     "terminated abnormally (exit code = %2$d signal = %3$d).\n",
                     dprintf_command(), exitCode(), terminatingSignal());
}

UserProcesses::Helper UserProcesses::add(Ref<Credential> credential, const char* program, const string& stepId)
{
    const Helper helper = std::make_shared<MasterUserProcess>(std::move(credential), program, stepId);
    const MutexLock hold(user_process_list_lock);
    user_process_list.remove_if([](const auto& entry) { return entry.expired(); });
    user_process_list.push_back(helper);
    return helper;
}

std::vector<UserProcesses::Helper> UserProcesses::all()
{
    const MutexLock hold(user_process_list_lock);
    std::vector<Helper> helpers;
    for (const auto& entry : user_process_list)
        if (Helper helper = entry.lock())
            helpers.push_back(std::move(helper));
    return helpers;
}

UserProcesses::Helper UserProcesses::find(const string& stepId)
{
    Helper found;
    for (const Helper& helper : all())
        if (helper->_id == stepId && (!found || !found->running()))
            found = helper;
    return found;
}

void UserProcesses::terminateUserProcesses()
{
    for (const Helper& helper : all()) {
        if (!helper->running())
            continue;
        dprintfx(Debug::Always, "%s: Sending SIGTERM to pid %lld.\n", "void Master::terminateUserProcesses()",
                 static_cast<long long>(helper->pid()));
        helper->signalAsRoot(SIGTERM);
    }
}

} // namespace master
