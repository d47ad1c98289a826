// Staging the master task's executable, checking its files, and starting it.
#include "starter/Administrator.h"
#include "starter/JobMgr.h"
#include "starter/Outbound.h"
#include "starter/Starter.h"
#include "util/Files.h"
#include "util/SharedFolder.h"
#include "util/UserId.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace starter {

namespace {

constexpr const char* Launcher = "/usr/bin/pzr";
constexpr const char* RestartLauncher = "/usr/bin/pzrrestart";

// Two files of the folder, by their last names.
bool file_compare(const FileDesc& folder, const string& left, const string& right)
{
    constexpr size_t Block = 64 * 1024;
    constexpr int Flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW;
    FileDesc files[] = {FileDesc::openAt(folder.fd(), baseName(left).c_str(), Flags),
                        FileDesc::openAt(folder.fd(), baseName(right).c_str(), Flags)};
    std::vector<char> blocks[2];
    do {
        for (const int side : {0, 1}) {
            blocks[side].resize(Block);
            const ssize_t count = files[side].read(blocks[side].data(), Block);
            if (count < 0)
                return false;
            blocks[side].resize(count);
        }
    } while (blocks[0] == blocks[1] && !blocks[0].empty());
    return blocks[0] == blocks[1];
}

// Without the line ends at its end: the message that quotes it has its own.
string textOf(const FileDesc& file)
{
    char text[16 * 1024];
    size_t count = std::max(pread(file.fd(), text, sizeof text, 0), 0L);
    while (count > 0 && text[count - 1] == '\n')
        --count;
    return {text, count};
}

// The file that qvcheckpriv could not open, by its exit code; null for any other code.
const char* refusedFile(int code)
{
    return code < 0 && -code <= std::ssize(StreamNames) ? StreamNames[-code - 1] : nullptr;
}

} // namespace

bool JobMgr::masterSetup()
{
    if (!actAsOwner())
        return false;
    if (!vars().isCheckpointable())
        return stageExecutable(settings().execute + '/' + the_step.id, true);
    if (!claimCheckpointDirectory())
        return false;
    switch (vars().ckpt->ckptExecuteDirSource) {
    case StepVars::FROM_CONFIG:
        return stageExecutable(vars().ckpt->ckptExecuteDir + '/' + the_step.id, true);
    case StepVars::FROM_JOB:
        return stageExecutable(vars().ckpt->ckptExecuteDir, false);
    default:
        long_name = master_task->taskVars.executablePath() + '/' + master_task->taskVars.executableBase();
        return true;
    }
}

// The step's owner names the folder, which may be one that others write to, and a restart runs what it holds: only a
// directory that the owner made is taken, never through a link, and another user's entry there is moved aside with
// the owner's own rights. Anything else of the owner's is left as it is, and the step is refused.
bool JobMgr::claimCheckpointDirectory()
{
    const string path = pathIn(vars().ckpt->ckptDir, vars().ckpt->ckptFile);
    Claimant claimant = claimantFor(geteuid(), getegid());
    claimant.withCallersRights = true;
    const auto make = [](const string& name) { return mkdir(name.c_str(), 0755) == 0; };
    bool isFolder = false;
    const auto reuse = [&](const struct stat& found) {
        isFolder = S_ISDIR(found.st_mode);
        return found.st_uid == claimant.owner;
    };
    const Claim claim = claimName(path, "checkpoint directory", claimant, make, reuse);
    if (claim == Claim::Made || (claim == Claim::Kept && isFolder))
        return true;
    if (claim == Claim::Kept)
        errno = EEXIST;
    return stepError(cannotCreate("ckpt_subdir", path));
}

// A directory that is `ours` is the starter's to create.
bool JobMgr::stageExecutable(const string& directory, bool ours)
{
    if (ours)
        dprintfx(Debug::Always, "%s run_dir = %s\n", step_id, visible(directory).c_str());
    long_name = directory + '/' + master_task->taskVars.executableBase();
    const auto conflict = [this] {
        return stepError(formatted(
            "%1$s: 2512-939 The staged executable %2$s already exists on %3$s for the checkpointable job step %4$s.\n",
            comp_name, long_name.c_str(), localName(), step_id));
    };

    // The directory first: one that another user made may hold anything. From here on it is known by its descriptor,
    // and the task runs the copy by its name, which nobody else may be able to give to another file.
    if (!enterRunDirectory(directory, ours) || !pathIsGuarded(directory))
        return false;
    // A checkpoint fits only the executable that it was taken of, so one that is there must equal the new one. The
    // folder may be one that others write to: only a file of the owner's own with one name is taken, never a link.
    const string base = baseName(long_name);
    struct stat status {};
    const bool present = fstatat(_runDirectory.fd(), base.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (present &&
        (!vars().isCheckpointable() || !S_ISREG(status.st_mode) || status.st_uid != geteuid() || status.st_nlink != 1))
        return conflict();
    // The task runs the copy that is there, which nobody else may be able to change meanwhile.
    const string there = formatted("/proc/self/fd/%d/%s", _runDirectory.fd(), base.c_str());
    if (const string writer = present ? otherWriter(there, status, claimantFor(geteuid(), getegid())) : string();
        !writer.empty())
        return stepError(formatted("%s: The job step cannot run on %s: the staged executable %s (%s, owner %s) may be "
                                   "changed by other users: %s.\n",
                                   comp_name, localName(), long_name.c_str(), rightsOf(there, status).c_str(),
                                   userName(status.st_uid).c_str(), writer.c_str()));

    // The new copy, to compare, under a name that nobody can take first.
    const string target = present ? unforeseeableBeside(long_name, "tmp") : long_name;
    string message;
    const bool received = getExecutable(*the_job, the_step.id, _runDirectory, target, message);
    const bool fits = received && (!present || file_compare(_runDirectory, long_name, target));
    if (present || !received)
        unlinkat(_runDirectory.fd(), baseName(target).c_str(), 0);
    if (!received)
        return stepError(message.empty() ? formatted("%s: Cannot receive executable from Schedd\n", comp_name)
                                         : message);
    return fits || conflict();
}

// Only a directory of the owner's, root's or the administrator's can be left from an earlier run of the step, and only
// one that nobody else may write to: anybody can take the name before the step comes, and what another user put there
// is moved aside. The folder is entered, and the copy staged there, by its descriptor.
bool JobMgr::enterRunDirectory(const string& directory, bool ours)
{
    const auto make = [](const string& name) { return mkdir(name.c_str(), 0700) == 0; };
    // Whoever else owns it, or may write to it, could swap the executable.
    const Claimant claimant = claimantFor(geteuid(), getegid());
    const auto reusable = [&claimant](const string& path, const struct stat& found) {
        return S_ISDIR(found.st_mode) && claimant.trusts(found.st_uid) && !othersMayWrite(path, found, claimant);
    };
    const auto reuse = [&](const struct stat& found) { return reusable(directory, found); };
    const Claim claim = ours ? claimName(directory, "run directory", claimant, make, reuse) : Claim::Kept;
    if (claim == Claim::Failed)
        return stepError(cannotCreate("run", directory));
    _runDirectory = FileDesc::open(directory.c_str(), O_PATH | O_DIRECTORY | (ours ? O_NOFOLLOW : 0));
    // The name may have changed hands since it was claimed.
    if (struct stat found{}; ours && _runDirectory &&
                             (fstat(_runDirectory.fd(), &found) != 0 ||
                              !reusable(formatted("/proc/self/fd/%d", _runDirectory.fd()), found))) {
        errno = EEXIST;
        return stepError(cannotCreate("run", directory));
    }
    if (!_runDirectory || fchdir(_runDirectory.fd()) != 0)
        return stepError(cannotChdir("run", directory));
    if (claim == Claim::Kept) {
        dprintfx(Debug::Always, "%s The execute directory %s\n\talready exists from a previous run.\n", step_id,
                 visible(directory).c_str());
        dprintfx(Debug::Always, "\tReusing the directory\n");
    }
    return true;
}

// Each folder on the way to the staged copy, from the run directory up, must be one where only the owner, root or the
// administrator can put another entry in place of the one below: the folder is theirs, and nobody else may write to
// it, or it is sticky and the entry below is theirs as well.
bool JobMgr::pathIsGuarded(const string& directory)
{
    const Claimant claimant = claimantFor(geteuid(), getegid());
    // Where the folder really is; by its name only where the kernel cannot tell.
    string path = linkTarget(formatted("/proc/self/fd/%d", _runDirectory.fd()));
    if (path.empty())
        path = directory;
    // The copy is the owner's.
    const std::optional<Replaceable> found = replaceableOnPath(path, geteuid(), claimant);
    if (found && found->error) {
        errno = found->error;
        return stepError(cannotChdir("run", directory));
    }
    return !found || stepError(formatted(
                         "%s: The job step cannot run on %s: the folder %s (%s, owner %s) lets other users put "
                         "their own in place of the staged executable %s: %s.\n",
                         comp_name, localName(), found->folder.c_str(), rightsOf(found->folder, found->status).c_str(),
                         userName(found->status.st_uid).c_str(), long_name.c_str(), found->replacer.c_str()));
}

void JobMgr::runCheckPriv()
{
    if (vars().restartFromCkpt())
        return setupComplete();
    ProcessArgs arguments = StarterProcess::argumentsFor(
        {"qvcheckpriv", vars().initialDir, vars().inputFile, vars().outputFile, vars().errorFile}, {});
    arguments._command = dirname_qv(settings().starter.program) + "/qvcheckpriv";
    dprintfx(Debug::Daemon, "%s Using execv to start qvcheckpriv program, \"%s\".\n", step_id,
             arguments._command.c_str());

    // A file, read after the exit: the check can hang on a FIFO or a file server, and orders must still get through.
    _checkOutput = FileDesc(memfd_create("qvcheckpriv", MFD_CLOEXEC));
    arguments.descriptors[STDERR_FILENO] = _checkOutput.fd();
    if (!_checkOutput ||
        !start(std::make_unique<StarterProcess>(StarterProcess::CHECK_PRIV, *this), std::move(arguments)))
        stepError(cannotFork("check privilege program"));
}

void JobMgr::checkPrivExit(const StarterProcess& process)
{
    const WaitStatus status(process.waitStatus());
    const int code = status.retcode > 128 ? status.retcode - 256 : status.retcode;
    const string output = textOf(std::exchange(_checkOutput, {}));
    dprintfx(Debug::Always, "%s qvcheckpriv program exited, termsig = %d, coredump = %d, retcode = %d\n", step_id,
             status.termsig, status.coredump, code);
    if (status_mgr.isTerminated())
        return cleanupJob();
    if (process.waitStatus() == 0)
        return setupComplete();

    constexpr int BadCommandLine = 2;
    string message = formatted("%s: Unable to validate privileges for stdio.\n", comp_name);
    if (status.termsig) {
        dprintfx(Debug::Always, "%s The qvcheckpriv program exited with signal %d.\n", step_id, status.termsig);
    } else if (code == StarterProcess::CredentialsFailed) {
        message = formatted("%s: Cannot set user credentials.\n", comp_name);
    } else if (code != BadCommandLine) {
        if (const char* const file = refusedFile(code))
            message = cannotOpenStream(file, output);
        credential().getSupplimentalMsg(comp_name, message);
    }
    stepError(message);
}

bool JobMgr::enableBaseSocket()
{
    const auto serve = [this](FileDesc socket, int command) {
        if (command == SpawnSSHDCmd)
            runSSHD(std::move(socket));
        else
            runSlaveTask(std::move(socket), command);
    };
    string message;
    return theStarter().sockets().enableBaseUnixSocket(serve, message) || stepError(message);
}

void JobMgr::setupComplete()
{
    if (the_job->isInteractive() && !enableBaseSocket())
        return;
    status_mgr.setupComplete();
    if (!the_job->isInteractive())
        runMaster();
}

// The user's shell gets it unquoted, so that the arguments can use the shell's expansions.
string JobMgr::masterCommand()
{
    const TaskVars& task = master_task->taskVars;
    // Nothing is staged for an interactive step.
    const string command = long_name.empty() ? task.executable : long_name;
    if (the_step.mode != Step::PARALLEL || !vars().kelvaneJob())
        return "exec " + command + ' ' + task.execArgs;

    if (vars().restartFromCkpt())
        return formatted("exec  %s ", RestartLauncher) + pathIn(vars().ckpt->ckptDir, vars().ckpt->ckptFile);
    const string program = stripped(command);
    if (program == Launcher || program == baseName(Launcher))
        return formatted("exec  %s ", Launcher) + task.execArgs;
    const string line = program + ' ' + task.execArgs;
    env.setPzRmExecString(line);
    dprintfx(Debug::Checkpoint, "PZ_RM_EXEC_STRING is set to %s.\n", line.c_str());
    return formatted("exec  %s ", Launcher);
}

void JobMgr::runMaster()
{
    TaskInstance* const instance = masterInstanceOf(the_step);
    if (!instance) {
        stepError(formatted("%s: The job step has no master task to run on %s.\n", comp_name, localName()));
        return;
    }
    const Strings words{vars().shell.empty() ? "/bin/sh" : vars().shell, "-c", masterCommand()};
    env.setPwdVar(vars().initialDir);
    Strings environment = env.getTaskEnv();
    if (vars().restartFromCkpt() && vars().isCheckpointable())
        environment.push_back(entryOf(Variable::Restarted, "yes"));
    dprintfx(Debug::Daemon, "%s Using setpenv to start task, \"%s\", for user %s.\n", step_id,
             visible(join(words)).c_str(), credential().uname.c_str());
    const StarterProcess* const process =
        startAs(credential().uname, std::make_unique<StarterProcess>(StarterProcess::MASTER_TASK, *this, instance),
                StarterProcess::argumentsFor(words, std::move(environment)));
    if (!process) {
        stepError(cannotFork("main task"));
        return;
    }
    dprintfx(Debug::Always, "%s Main task program started (pid=%d process count=%d).\n", step_id, process->pid(),
             processCount());
    status_mgr.taskStarted(*instance);
    if (status_mgr.wantsStartupMail())
        sendStartupMail();
}

} // namespace starter
