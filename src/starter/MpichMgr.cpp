// Starting MPICH tasks, and collecting their exits on the master node.
#include "starter/MpichMgr.h"

#include "starter/Outbound.h"
#include "starter/Starter.h"
#include "starter/UserConnection.h"

#include <csignal>
#include <unistd.h>

namespace starter {

namespace {

enum Result { Accepted = 0, NoReadyTask = -7, Terminated = -9 };

// Ends a process that a user has named. It does so from a child that is that user, so that it reaches no process
// that the user could not, and so that the user never gets a chance to signal the starter.
class ManagerStopper : public Process {
public:
    static void stop(pid_t manager, uid_t owner)
    {
        auto* const stopper = new ManagerStopper(manager);
        if (stopper->fork({._command = {}, ._arg_array = {}, .user = owner}))
            stopper->watch();
        else
            delete stopper;
    }

private:
    explicit ManagerStopper(pid_t manager) : _manager(manager) {}

    void execIt(const ProcessArgs&, char* const*, char* const*) override
    {
        const pid_t target = getpgid(_manager) == _manager ? -_manager : _manager;
        ::kill(target, SIGCONT);
        ::kill(target, SIGTERM);
        _exit(0);
    }
    void terminated() override { delete this; }

    const pid_t _manager;
};

// Why a task's end fails the step; empty when it does not.
string failureOf(int taskId, WaitStatus status, const string& host, bool limitExceeded)
{
    const string reporter = trim_domain(localHostName());
    switch (status.termsig) {
    case 0:
        dprintfx(Debug::Daemon, "%s: The Task, %d, completed normally.\n", reporter.c_str(), taskId);
        return {};
    case SIGXFSZ:
        dprintfx(Debug::Daemon, "%s: The Task, %d, Size Limit exceeded.\n", reporter.c_str(), taskId);
        return {};
    case SIGXCPU:
        dprintfx(Debug::Daemon, "%s: The Task, %d, Limit exceeded.\n", reporter.c_str(), taskId);
        if (!limitExceeded)
            return {};
        return formatted("%s: The Task, %d, on node (%s) is terminated due to Limits exceeded.\n", reporter.c_str(),
                         taskId, host.c_str());
    default:
        if (status.coredump)
            return formatted("%s: The Task, %d,  on node (%s) core dumped.\n", reporter.c_str(), taskId, host.c_str());
        return formatted("%s: The Task, %d,  on node (%s) is terminated with a signal %d.\n", reporter.c_str(), taskId,
                         host.c_str(), status.termsig);
    }
}

} // namespace

bool MpichMgr::masterSetup()
{
    if (!JobMgr::masterSetup())
        return false;
    const int port = theStarter().sockets().enableMasterListenSocket();
    if (port < 0)
        return stepError(formatted("%s: Cannot setup Master listen Port.\n", comp_name));
    if (!sendMpichReady(*the_job, the_step.id, port))
        return stepError(formatted("%s: Cannot send Master listen Port to the schedd.\n", comp_name));
    dprintfx(Debug::Daemon, "%s: Mpich Master Port is %d.\n", "virtual int MpichMgr::masterSetup(QvMachine*)", port);
    // All tasks append to these files, so none of them can empty them.
    if (!vars().restartFromCkpt()) {
        removeOldOutput("output", vars().outputFile);
        removeOldOutput("error", vars().errorFile);
    }
    return true;
}

void MpichMgr::removeOldOutput(const char* kind, const string& name) const
{
    const string path = pathIn(vars().initialDir, name);
    if (path == "/dev/null")
        return;
    dprintfx(Debug::Progress, "%s: Remove the %s file (%s).\n", step_id, kind, visible(path).c_str());
    if (unlink(path.c_str()) != 0 && errno == ENOENT)
        dprintfx(Debug::Progress, "%s: The %s file (%s) does not exits.\n", step_id, kind, visible(path).c_str());
}

void MpichMgr::setupUserEnvironment()
{
    ParallelMgr::setupUserEnvironment();
    env.addUserVar(Variable::CommDir, settings().comm);
}

void MpichMgr::setMasterHostPort(const string& host, int port)
{
    master_machine = Destination::onPort(QV_XactStarter, host, port);
    dprintfx(Debug::Daemon, "%s: Mpich Master Host Name is %s , master_port number %d.\n",
             "virtual void MpichMgr::setMasterHostPort(String, int)", host.c_str(), port);
}

void MpichMgr::runSlaveTask(FileDesc socket, int command)
{
    UserConnection connection(std::move(socket));
    TaskRequest request;
    if (!greet(connection.stream, command) || !receiveRequest(connection.stream, request))
        return;
    TaskInstance* const instance = status_mgr.tasks().firstReady();
    if (!instance)
        dprintfx(Debug::Always, "%s Request to start all tasks failed, no tasks are in ready state.\n", step_id);
    if (connection.stream.sendRecord(instance ? Accepted : NoReadyTask) && instance)
        startMpichTask(connection, *instance, request);
}

// Whether the conversation goes on.
bool MpichMgr::greet(QvStream& stream, int command) const
{
    if (command != SpawnMpichParallelTaskCmd)
        dprintfx(Debug::Always, "%s invalid command code is received .\n", step_id);
    else if (status_mgr.isTerminated())
        stream.sendRecord(Terminated);
    else if (status_mgr.isPreempted())
        dprintfx(Debug::Progress, "%s state is PREEMPTED, returning\n",
                 "virtual void MpichMgr::runSlaveTask(int, int)");
    else
        return stream.sendRecord(master_task ? 1 : 0);
    return false;
}

bool MpichMgr::receiveRequest(QvStream& stream, TaskRequest& request)
{
    if (master_task && !stream.get(manager_pid))
        return failure("%s Cannot receive the Manager Pid .\n", step_id);
    if (!stream.get(request.command))
        return failure("%s Cannot receive command to start parallel task.\n", step_id);
    return stream.receiveRecord(request.usesSocket) ||
           failure("%s Cannot receive IO flag to start parallel task.\n", step_id);
}

void MpichMgr::startMpichTask(UserConnection& connection, TaskInstance& instance, const TaskRequest& request)
{
    const int descriptor = request.usesSocket ? connection.fd() : ProcessArgs::Null;
    connection.makeBlocking();
    const StarterProcess* const process =
        startTask(instance, request.command, {descriptor, descriptor, descriptor}, !request.usesSocket);
    if (!process)
        return;
    step_completed = false;
    if (!request.usesSocket) {
        task_stdio_to_files = true;
        if (master_task && !local_socket)
            local_socket = FileDesc(connection.detach());
    }
    if (master_task)
        dprintfx(Debug::Always, "%s Mpich  parallel manager process Id = %d.\n", step_id, manager_pid);
    dprintfx(Debug::Always, "%s Mpich  parallel task started, command = %s (pid=%d process count=%d).\n", step_id,
             visible(request.command).c_str(), process->pid(), processCount());
    status_mgr.mpichTaskStarted(instance);
}

void MpichMgr::taskExit(const StarterProcess& process)
{
    dprintfx(Debug::Daemon, "%s: %s Task process (%d) exited, process_count=%d, task id=%d.\n",
             "virtual void MpichMgr::taskExit(StarterProcess*)", step_id, process.pid(), processCount(),
             process.task_inst->id);
    status_mgr.taskCompleted(process);
    if (!status_mgr.isTerminated())
        reportToMaster(process);
    else if (!master_task)
        dprintfx(Debug::Progress, "%s: NOT sending completion status to master because step was terminated.\n",
                 step_id);
    taskCompletes();
}

void MpichMgr::reportToMaster(const StarterProcess& process)
{
    const int taskId = process.task_inst->id;
    const bool limitExceeded = status_mgr.softLimitWasExceeded();
    if (master_task) {
        dprintfx(Debug::Progress, "%s: Calling processTaskStatus() for tasks exit on Master.\n", step_id);
        processTaskStatus(taskId, process.waitStatus(), localHostName(), limitExceeded);
    } else if (!master_machine) {
        dprintfx(Debug::Always, "%s: NOT sending completion status to master. The master machine is not set.\n",
                 step_id);
    } else if (!sendTaskStatus(*master_machine, taskId, process.waitStatus(), limitExceeded)) {
        removeOrder();
    }
}

void MpichMgr::processTaskStatus(int taskId, int status, const string& host, bool limitExceeded)
{
    const WaitStatus parts(status);
    dprintfx(Debug::Daemon, "%s: %s Task (%d) exited on (%s), termsig = %d, coredump = %d, retcode = %d\n",
             "virtual void MpichMgr::processTaskStatus(unsigned int, unsigned int, String, int)", step_id, taskId,
             host.c_str(), parts.termsig, parts.coredump, parts.retcode);
    if (const string message = failureOf(taskId, parts, host, limitExceeded); !message.empty())
        removeStep(message);
    else if (++_completedTaskCount == totalTaskCount())
        completeMpichStep();
}

void MpichMgr::removeStep(const string& message)
{
    if (!std::exchange(step_term_sent_to_schedd, true))
        sendMpichTerminateStep(*the_job, the_step.id, message);
}

void MpichMgr::completeMpichStep()
{
    local_socket.close();
    // The group of process 1 would mean every process of the owner.
    if (task_stdio_to_files && manager_pid > 1)
        ManagerStopper::stop(manager_pid, credential().uid);
    task_stdio_to_files = false;
    _completedTaskCount = 0;
    step_completed = true;
}

// A master task that went down with the process manager has not failed.
int MpichMgr::masterExitStatus(const StarterProcess& process) const
{
    return step_completed && WaitStatus(process.waitStatus()).termsig ? 0 : process.waitStatus();
}

void MpichMgr::describeStep(LocalMailer& mail) const
{
    appendField(mail, "Job Step Type:", "MPICH Parallel");
    appendField(mail, "Number of Tasks:", string(totalTaskCount()));
    mail.append_line("%-30.30s\n", "Host Name:");
    mail.append("------------------------------\n");
    for (const string& host : host_list)
        mail.append_line("%-30s\n", host.c_str());
}

} // namespace starter
