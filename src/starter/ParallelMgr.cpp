// Setting a parallel step up, starting its tasks on request, and deciding when it is over.
#include "starter/ParallelMgr.h"

#include "starter/Administrator.h"
#include "starter/CkptCntlFile.h"
#include "starter/Outbound.h"
#include "starter/Starter.h"
#include "starter/UserConnection.h"

#include <csignal>
#include <unistd.h>

namespace starter {

namespace {

enum Result { Accepted = 0, UnknownTask = -1, NotReady = -2, Terminated = -8, Preempted = -13 };

// The task id of a request for one process that stands for every ready instance.
constexpr int AllTasks = -1;

// Users can create entries in the execute directory and foretell the name, so the file is always made afresh.
bool writeAnew(const string& path, const string& content, const Claimant& claimant)
{
    const EffectiveUser root(RootUid);
    const auto make = [&content](const string& name) {
        FileDesc file = FileDesc::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (!file)
            return false;
        if (file.writeAll(content.c_str(), content.length()) && file.close() == 0)
            return true;
        const int error = errno;
        unlink(name.c_str());
        errno = error;
        return false;
    };
    return claimName(path, "machine file", claimant, make) == Claim::Made;
}

} // namespace

bool ParallelMgr::getFullJob()
{
    if (!master_task && theStarter().hierarchical_level != 0)
        return true;
    const Ref<Job> whole = getJobStepFromSchedd(*the_job, the_step.id);
    if (!whole)
        return stepError(
            formatted("%s: Cannot receive job data from schedd on %s.\n", comp_name, the_job->scheddHost.c_str()));
    full_job = whole;
    return true;
}

bool ParallelMgr::buildHostList()
{
    dprintfx(Debug::Trace, "ParallelMgr::buildHostList: Enter\n");
    JobMgr::buildHostList();
    if (!writeAnew(machineFileName(), join(host_list, "\n") + '\n', claimantFor(credential().uid, credential().gid)))
        return stepError(cannotOpen(machineFileName(), 0));
    dprintfx(Debug::Daemon, "%s : TotalTaskCount: %d\n", "virtual void ParallelMgr::buildHostList()", totalTaskCount());
    env.addPrologVar(Variable::HostFile, machineFileName());
    dprintfx(Debug::Trace, "ParallelMgr::buildHostList: Exiting\n");
    return true;
}

void ParallelMgr::setCkptVars()
{
    if (vars().isCheckpointable())
        env.changeCkptFile();
    env.setCkptState(vars().isCheckpointable() ? "yes" : "no");
}

void ParallelMgr::prologsComplete()
{
    if (!master_task)
        return setupComplete();
    const bool wantsControlFile = vars().isCheckpointable() && !vars().restartFromCkpt() && vars().ckpt->control;
    if (string message; wantsControlFile && !writeTaskGeometry(fullStep(), message))
        stepError(message);
    else
        runCheckPriv();
}

void ParallelMgr::setupComplete()
{
    cleanCzone();
    if (!enableBaseSocket())
        return;
    if (status_mgr.setupComplete())
        setupUserEnvironment();
    else
        stepError(formatted("%s: Cannot send READY status to the startd, the job step will be rejected.\n", comp_name));
}

void ParallelMgr::setupUserEnvironment()
{
    env.addUserVar(Variable::TotalTasks, string(totalTaskCount()));
}

void ParallelMgr::initiateExecOrder()
{
    if (status_mgr.statusRec().state != Status::STATE_READY)
        dprintfx(Debug::Always,
                 "%s Ignoring request to start executable because step is not in a READY state (state = %s).\n",
                 step_id, status_mgr.stateName());
    else if (processCount() != 0)
        dprintfx(Debug::Always,
                 "%s Ignoring request to start executable because active process count is not zero (process count = "
                 "%d).\n",
                 step_id, processCount());
    else
        runMaster();
}

void ParallelMgr::runSlaveTask(FileDesc socket, int command)
{
    UserConnection connection(std::move(socket));
    QvStream& stream = connection.stream;
    int taskId = AllTasks;
    string commandLine;
    if (command == SpawnMpichParallelTaskCmd) {
        dprintfx(Debug::Always, "%s invalid command code is received .\n", step_id);
        return;
    }
    if (command == SpawnParallelTaskManagerCmd) {
        // This peer waits to hear from the starter first.
        dprintfx(Debug::Daemon, "%s The SpawnParallelTaskManagerCmd is received, No Need to receive task Id.\n",
                 step_id);
        if (const int refusal = refusalOfAnyTask(); !stream.sendRecord(refusal) || refusal)
            return;
    } else if (!stream.get(taskId)) {
        dprintfx(Debug::Always, "%s Cannot receive task id to start parallel task.\n", step_id);
        return;
    }
    if (stream.receiveRecord(commandLine))
        startRequestedTask(connection, taskId, commandLine);
    else
        dprintfx(Debug::Always, "%s Cannot receive command to start parallel task.\n", step_id);
}

int ParallelMgr::refusalOfAnyTask() const
{
    if (status_mgr.isTerminated())
        return Terminated;
    if (!status_mgr.isPreempted())
        return Accepted;
    dprintfx(Debug::Progress, "ParallelMgr::runSlaveTask() state is PREEMPTED, returning ready_ack (-13).\n");
    return Preempted;
}

int ParallelMgr::chooseInstance(int taskId, TaskInstance*& instance) const
{
    if (const int refusal = refusalOfAnyTask())
        return refusal;
    if (taskId == AllTasks) {
        if ((instance = status_mgr.tasks().firstReady()))
            return Accepted;
        dprintfx(Debug::Always, "%s Request to start all tasks failed, no tasks are in ready state.\n", step_id);
        return NotReady;
    }
    if (!(instance = status_mgr.tasks().findTaskInstance(taskId))) {
        dprintfx(Debug::Always, "%s Request to start task %d failed, task id not found.\n", step_id, taskId);
        return UnknownTask;
    }
    if (!hasProcess(instance))
        return Accepted;
    dprintfx(Debug::Always, "%s Request to start task %d failed, process is already running for this task.\n", step_id,
             taskId);
    return NotReady;
}

void ParallelMgr::startRequestedTask(UserConnection& connection, int taskId, const string& command)
{
    TaskInstance* instance = nullptr;
    if (const int result = chooseInstance(taskId, instance);
        !connection.stream.sendRecord(result) || result != Accepted)
        return;
    connection.makeBlocking();
    const StarterProcess* const process =
        startTask(*instance, command, {connection.fd(), ProcessArgs::Null, ProcessArgs::Null});
    if (!process)
        return;
    if (taskId == AllTasks) {
        dprintfx(Debug::Always, "%s All parallel task started, command = %s (pid=%d process count=%d).\n", step_id,
                 visible(command).c_str(), process->pid(), processCount());
        status_mgr.allTasksStarted();
    } else {
        dprintfx(Debug::Always, "%s Parallel task started, task id = %d, command = %s (pid=%d process count=%d).\n",
                 step_id, taskId, visible(command).c_str(), process->pid(), processCount());
        status_mgr.taskStarted(*instance);
    }
}

StarterProcess* ParallelMgr::startTask(TaskInstance& instance, const string& command, std::array<int, 3> descriptors,
                                       bool stdioToFiles)
{
    auto task = std::make_unique<StarterProcess>(StarterProcess::TASK, *this, &instance);
    task->task_cmd = command;
    task->stdioToFiles = stdioToFiles;
    env.setPwdVar(vars().initialDir);
    ProcessArgs arguments = StarterProcess::argumentsFor({"/bin/sh", "-c", command}, env.getTaskEnv());
    std::ranges::copy(descriptors, arguments.descriptors);
    StarterProcess* const process = startAs(credential().uname, std::move(task), std::move(arguments));
    if (!process)
        stepError(cannotFork("parallel task"));
    return process;
}

void ParallelMgr::updateTaskPids(const std::vector<int>& pids)
{
    const std::vector<TaskInstance*>& instances = status_mgr.tasks().all();
    for (size_t index = 0; index < std::min(pids.size(), instances.size()); ++index)
        attachProcess(*instances[index], pids[index]);
}

void ParallelMgr::taskCompletes()
{
    if (!master_task) {
        if (status_mgr.isTerminated())
            return JobMgr::taskCompletes();
        dprintfx(Debug::Daemon,
                 "%s taskCompletes: master task not running on this node, resetting task state (process count = %d).\n",
                 step_id, processCount());
        readyTasks();
    } else if (hasProcess(masterInstanceOf(the_step))) {
        dprintfx(Debug::Daemon,
                 "%s taskCompletes: master task has not completed, resetting task state (process count = %d).\n",
                 step_id, processCount());
        readyTasks();
    } else if (processCount() > 0) {
        if (exit_timer.state() != Timer::Active)
            terminateProcesses(SIGTERM);
        dprintfx(Debug::Daemon,
                 "%s taskCompletes: master task completed, waiting for all other tasks to terminate (process count = "
                 "%d).\n",
                 step_id, processCount());
    } else {
        dprintfx(Debug::Daemon, "%s taskCompletes: master task and all other tasks have completed.\n", step_id);
        cleanupJob();
    }
}

int ParallelMgr::hardLimitSignal() const
{
    return SIGTERM;
}

void ParallelMgr::describeStep(LocalMailer& mail) const
{
    appendField(mail, "Job Step Type:", "Parallel");
    appendField(mail, "Master node:", the_step.masterTaskMachine());
    appendField(mail, "Number of Nodes:", string(fullStep().nodeCount()));
    appendField(mail, "Number of Tasks:", string(totalTaskCount()));
}

} // namespace starter
