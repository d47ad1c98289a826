// The road from the exit of a task, or from a dead starter, through the epilogs to the end of the process.
#include "starter/JobMgr.h"
#include "starter/Outbound.h"
#include "starter/Starter.h"

#include <sys/stat.h>
#include <unistd.h>

namespace starter {

namespace {

// The commands are the operating system's and the checkpoint product's.
constexpr const char* PartitionCleanUp = R"(
czone-list 2>/dev/null | while IFS=: read -r name state rest; do
    [ "$state" = B ] || [ "${name%%-*}" = "$KLCR_JOBID" ] || continue
    case $state in
    A | B) czone-stop -f "$name" ;;
    F) klcr-resume "$name"; czone-stop -f "$name" ;;
    P) klcr-kill "$name" ;;
    esac </dev/null
done)";

} // namespace

void JobMgr::taskExit(const StarterProcess& process)
{
    dprintfx(Debug::Daemon, "%s Task process (%d) exited, process_count=%d, task id=%d.\n", step_id, process.pid(),
             processCount(), process.task_inst->id);
    status_mgr.taskCompleted(process);
    taskCompletes();
}

void JobMgr::masterTaskExit(const StarterProcess& process)
{
    tv_step_term_timer.cancel();
    status_mgr.masterTaskCompleted(process);
    env.setMasterExitStatus(masterExitStatus(process));
    taskCompletes();
}

void JobMgr::taskCompletes()
{
    if (process_list.empty())
        cleanupJob();
}

void JobMgr::torvexLaunchBegins()
{
    tv_step_term_cond_child_exit = tv_step_term_cond_skarn_notified = false;
}

void JobMgr::torvexLaunchEnded()
{
    tv_step_term_cond_skarn_notified = true;
    dprintfx(Debug::Daemon, "%s, step: %s, term_cond_child_exit: %d.\n", __PRETTY_FUNCTION__, step_id,
             tv_step_term_cond_child_exit);
    if (tv_step_term_cond_child_exit)
        finishTorvexMaster();
}

void JobMgr::torvexMasterExit(StarterProcess& process)
{
    constexpr long PauseAfterSignal = 3 * Second;
    const int signal = WaitStatus(process.waitStatus()).termsig;
    tv_step_term_cond_child_exit = true;
    dprintfx(Debug::Daemon, "%s, step %s, term_cond_skarn_notified: %d, %d.\n",
             "virtual void StarterProcess::terminated()", step_id, tv_step_term_cond_skarn_notified, signal);
    if (tv_step_term_cond_skarn_notified)
        return finishProcess(process);
    tv_step_term_timer.enable(signal ? PauseAfterSignal : tv_step_term_to * Second, [this] {
        dprintfx(Debug::Daemon, "%s, step: %s.\n", "virtual void TvStepTermTimerEvent::post_ready()", step_id);
        finishTorvexMaster();
    });
}

void JobMgr::finishTorvexMaster()
{
    if (StarterProcess* const master = findProcess(StarterProcess::MASTER_TASK))
        finishProcess(*master);
}

void JobMgr::cleanupJob()
{
    if (std::exchange(_ending, true))
        return;
    // Nothing else gives a final state to an interactive step whose last process has ended.
    status_mgr.stepTerminated(Status::STATE_COMPLETED);
    sendUserTasksTerminated(the_step.id);
    // A resource set is a processor affinity, which goes with its processes.
    if (status_mgr.holdsRSets())
        status_mgr.rsetFreed();
    runUeEpilog();
}

void JobMgr::runUeEpilog()
{
    const string& program = settings().jobUserEpilog;
    if (!status_mgr.ueEpilogDue())
        return runEpilog();
    if (program.empty()) {
        dprintfx(Debug::Always, "%s User environment epilog not run, no program was specified.\n", step_id);
    } else {
        dprintfx(Debug::Daemon, "%s Using setpenv to start user environment epilog, \"%s\", for user %s.\n", step_id,
                 program.c_str(), credential().uname.c_str());
        if (startAs(credential().uname, std::make_unique<StarterProcess>(StarterProcess::UE_EPILOG, *this),
                    StarterProcess::argumentsFor({program}, env.getUeEpilogEnv())))
            return;
        status_mgr.recordError(cannotFork("user environment epilog"));
    }
    status_mgr.runUeEpilog(false);
    runEpilog();
}

void JobMgr::runEpilog()
{
    const string& program = settings().jobEpilog;
    _ending = true;
    cleanupStdErr();
    credential().removeCredentials();
    if (!status_mgr.epilogDue())
        stepComplete();
    if (program.empty())
        dprintfx(Debug::Always, "%s Epilog not run, no program was specified.\n", step_id);
    else if (start(std::make_unique<StarterProcess>(StarterProcess::EPILOG, *this),
                   StarterProcess::argumentsFor({program}, env.getEpilogEnv())))
        return;
    else
        status_mgr.recordError(cannotFork("epilog"));
    status_mgr.runEpilog(false);
    stepComplete();
}

// Removes the standard error file when the step has written nothing to it.
void JobMgr::cleanupStdErr()
{
    if (!master_task || the_step.details->lastGoodCkptStartTime > 0 || vars().restartFromCkpt() ||
        vars().errorFile == "/dev/null" || credential().isPrivileged() ||
        credential().setUserEuid() != Credential::OKAY)
        return;
    const string path = pathIn(vars().initialDir, vars().errorFile);
    struct stat status {};
    if (const int result = stat(path.c_str(), &status))
        dprintfx(Debug::Always, "%s cleanupStdErr: cannot stat %s. rc=%d errno=%d [%s]\n", step_id,
                 visible(path).c_str(), result, errno, errorText(errno));
    else if (status.st_size > 0 || !S_ISREG(status.st_mode))
        return;
    else if (const int removed = unlink(path.c_str()))
        dprintfx(Debug::Always, "%s cleanupStdErr: Error removing %s. rc=%d errno=%d [%s]\n", step_id,
                 visible(path).c_str(), removed, errno, errorText(errno));
    else
        dprintfx(Debug::Always, "%s cleanupStdErr: removing %s.\n", step_id, visible(path).c_str());
}

string JobMgr::machineFileName() const
{
    return settings().execute + '/' + the_step.id + ".machinefile";
}

void JobMgr::stepComplete()
{
    cleanCzone();
    if (the_step.mode == Step::PARALLEL) {
        dprintfx(Debug::Daemon, "%s: Removing machine file file: %s\n", "void JobMgr::stepComplete()",
                 machineFileName().c_str());
        const EffectiveUser root(RootUid);
        unlink(machineFileName().c_str());
    }
    status_mgr.stepComplete();
    theStarter().exit(Starter::Done);
}

// Stops the workload partitions that a Kelvane step has left behind.
void JobMgr::cleanCzone() const
{
    if (!vars().kelvaneJob() || !settings().partitionCleanUp)
        return;
    ProcessArgs script = StarterProcess::argumentsFor({"/bin/sh", "-c", PartitionCleanUp},
                                                      {entryOf(Variable::Path, "/usr/sbin:/usr/bin:/sbin:/bin"),
                                                       entryOf(Variable::KlcrJobId, vars().options->kelvaneJobId)});
    script.user = RootUid;
    runCommand(std::move(script));
}

void JobMgr::jobRecovery()
{
    dprintfx(Debug::Always, "%s Starter is running in recovery mode.\n", step_id);
    env.initTaskEnv();
    if (!status_mgr.isTerminated()) {
        const bool neverRan = status_mgr.statusRec().state == Status::STATE_PENDING;
        status_mgr.stepTerminated(
            formatted("%s: The Corval_starter process terminated before the job step completed. The job step is %s.\n",
                      comp_name, neverRan ? "rejected" : "vacated"),
            neverRan ? Status::STATE_REJECTED : Status::STATE_VACATED);
    }
    status_mgr.restore();
    if (settings().jobEpilog.empty())
        status_mgr.runEpilog(false);
    if (settings().jobUserEpilog.empty())
        status_mgr.runUeEpilog(false);
    if ((status_mgr.epilogDue() || status_mgr.ueEpilogDue()) && !env.restore())
        dprintfx(Debug::Always, "Environement restore failed, attempting epilogs anyway\n.");
    if (status_mgr.ueEpilogDue())
        recoverCredentials();
    cleanupJob();
}

void JobMgr::recoverCredentials()
{
    if (!getCredentials(*the_job, the_step.id))
        status_mgr.runUeEpilog(false);
    else if (const string message = unauthorizedMessage(); !message.empty())
        status_mgr.credentialError(message);
    else
        installCredentials();
}

} // namespace starter
