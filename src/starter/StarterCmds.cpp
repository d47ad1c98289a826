// The inbound transactions. The record of a request without a body is skipped by the listener.
#include "starter/StarterCmds.h"

#include "api/QueryParms.h"
#include "starter/JobMgr.h"
#include "starter/Outbound.h"
#include "starter/Starter.h"
#include "starter/UserConnection.h"

#include <unistd.h>

namespace starter {

namespace {

// Who may send a request besides root and the administrator.
enum Senders { DaemonsOnly, Owner, TorvexClients };

// A request that concerns the step, and so fails while there is no job manager.
template <Senders Allowed = DaemonsOnly>
class StepTransaction : public InboundTransAction {
protected:
    virtual bool serveStep(JobMgr& manager) = 0;

    void announce(const char* command, const char* trace) const
    {
        dprintfx(Debug::Daemon, "%s Received %s command.\n", step_id, command);
        dprintfx(Debug::Trace, "@@@ %s %s\n", trace, step_id);
    }
    template <class Value>
    bool receive(Value& value, const char* complaint)
    {
        return stream->get(value) || failure("%s %s, errno=%d.\n", step_id, complaint, errno);
    }
    bool acknowledge(const char* function)
    {
        return send_ack(1) || failure("%s: %s could not send acknowledgement.\n", function, step_id);
    }

private:
    bool accepts(const Caller& sender) const final
    {
        if (sender.isDaemon() || (Allowed == TorvexClients && sender.listener == TorvexSocket))
            return true;
        const JobMgr* const manager = theStarter().jobMgr();
        return Allowed != DaemonsOnly && (sender.listener == ChildSocket || sender.listener == TorvexSocket) &&
               manager && sender.uid == manager->credential().uid;
    }
    bool do_command() final
    {
        if (JobMgr* const manager = theStarter().jobMgr())
            return serveStep(*manager);
        return failure("%s Cannot serve %s without a job step.\n", step_id, transaction_name(command()));
    }
};

struct PingInboundTransaction : InboundTransAction {
    bool accepts(const Caller&) const override { return true; }
    bool do_command() override
    {
        dprintfx(Debug::Trace, "@@@ Ping\n");
        return send_ack(1);
    }
};

struct JobStepInboundTransaction : InboundTransAction {
    bool do_command() override
    {
        dprintfx(Debug::Daemon, "%s Received JOB STEP command.\n", step_id);
        Starter& starter = theStarter();
        Ref<Job> job = makeRef<Job>();
        int level = -1;
        const bool received = stream->receiveRecord(level, *job);
        dprintfx(Debug::Trace, "@@@ JobStepCmd jobid %s\n", job->id.c_str());
        if (!received)
            return failure("%s Could not receive job step from Startd.\n", step_id);
        const JobMgr* const manager = starter.jobMgr();
        if (manager && manager->job().id != job->id)
            return failure("%s Received job step %s from Startd while processing another job step %s.\n", step_id,
                           job->id.c_str(), manager->job().id.c_str());
        if (!send_ack(1))
            return failure("Job -.-.- could not send ack to Startd.\n");

        starter.hierarchical_level = level;
        if (const Step* const step = job->getFirstJobStep())
            starter.noteNetworks(*step);
        if (!manager)
            starter.assignJob(std::move(job));
        return true;
    }
};

struct QueryJobInboundTransaction : StepTransaction<Owner> {
    bool serveStep(JobMgr& manager) override
    {
        int endOfReply = 9;
        announce("QUERY JOB", "QueryJob");
        if (QueryParms ignored; !receive(ignored, "Cannot receive query parms"))
            return false;
        Step& step = manager.fullStep();
        step.details.edit().number_of_networks = theStarter().number_of_networks;
        dprintfx(NetworkDebug, "PZR: %s: step=%p(%s) step->number_of_networks=%d received from Starter\n",
                 __PRETTY_FUNCTION__, static_cast<void*>(&step), step.id.c_str(), step.details->number_of_networks);
        if (!stream->put(*step.job()))
            return failure("%s Cannot send job to client, errno=%d.\n", step_id, errno);
        return (Element::routeInt(*stream, endOfReply) && stream->endofrecord()) ||
               failure("%s Cannot send ending integer indicator, errno=%d.\n", step_id, errno);
    }
};

struct SendJobInboundTransaction : StepTransaction<> {
    bool serveStep(JobMgr& manager) override
    {
        announce("SEND JOB", "SendJob stepid");
        if (!stream->put(manager.job()))
            return failure("%s Could not route job, errno=%d.\n", step_id, errno);
        if (!stream->put(getpid()))
            return failure("%s Could not route pid %d, errno=%d.\n", step_id, getpid(), errno);
        return stream->endofrecord() || failure("%s Could not send job, errno=%d.\n", step_id, errno);
    }
};

struct QueryUserEnvInboundTransaction : StepTransaction<Owner> {
    bool serveStep(JobMgr& manager) override
    {
        dprintfx(Debug::Daemon, "%s Received transaction for step %s.\n", __PRETTY_FUNCTION__, step_id);
        const Strings environment = manager.environment().getSSHEnv();
        // Names only: any user can read the log, and a value may be a secret.
        for (const string& variable : environment)
            dprintfx(Debug::Progress, "%s: %s\n", __PRETTY_FUNCTION__,
                     visible(variable.substr(0, variable.find('='))).c_str());
        return stream->sendRecord(manager.credential().uname, environment) ||
               failure("%s Cannot send uname and environment array, errno=%d.\n", step_id, errno);
    }
};

struct InitiateExecInboundTransaction : StepTransaction<> {
    bool serveStep(JobMgr& manager) override
    {
        announce("INITIATE EXECUTABLE", "InitiateExecutable stepid");
        manager.initiateExecOrder();
        return true;
    }
};

struct CompleteJobInboundTransaction : StepTransaction<> {
    bool serveStep(JobMgr& manager) override
    {
        announce("COMPLETE JOB", "CompleteJob");
        manager.completeOrder();
        return true;
    }
};

struct JobLimitInboundTransaction : StepTransaction<> {
    bool serveStep(JobMgr& manager) override
    {
        announce("JOB LIMIT", "JobLimit stepid");
        int kind = 0;
        QvLimit limit;
        if (!receive(kind, "Could not receive limit type") || !receive(limit, "Could not receive limit"))
            return false;
        if (limit.resource >= LIMIT_TASK_CPU && limit.resource <= LIMIT_CKPT_TIME)
            manager.step().stepVars.limits.edit()[limit.resource] = limit;
        manager.jobLimitExceeded(kind);
        return true;
    }
};

struct PreemptInboundTransaction : StepTransaction<> {
    bool serveStep(JobMgr& manager) override
    {
        dprintfx(Debug::Daemon, "%s Received PREEMPT JOB command.\n", step_id);
        int adapterPreemptable = 0;
        if (!stream->get(adapterPreemptable))
            return failure("PREEMPT: Step %s cannot receive adapter_preemptable from Schedd.\n", step_id);
        manager.step().details.edit().isAdapterPreemptable = adapterPreemptable != 0;
        dprintfx(Debug::Trace, "@@@ JobPreempt stepid %s\n", step_id);
        manager.statusMgr().stepPreempt();
        return true;
    }
};

struct UnpreemptInboundTransaction : StepTransaction<> {
    bool serveStep(JobMgr& manager) override
    {
        announce("UNPREEMPT JOB", "JobResume stepid");
        manager.statusMgr().stepUnpreempt();
        return true;
    }
};

struct SignalJobInboundTransaction : StepTransaction<> {
    enum KillMode { Remove = 2, Kill = 3 };
    static constexpr long TimeToReact = 2 * Minute;

    bool serveStep(JobMgr& manager) override
    {
        int signal = 0, type = 0, killMode = Remove, signalFirst = 0;
        if (string unused; !stream->get(signal, unused, type, killMode, signalFirst))
            return failure("Could not get command data, errno=%d.\n", errno);
        if (type == SignalJobCmd) {
            manager.signalStep(signal);
            return true;
        }
        if (type != VacateJobCmd && type != KillJobCmd) {
            dprintfx(Debug::Daemon, "Unknown command type\n");
            return true;
        }
        // Nothing is served meanwhile, so the order decides the state even if the task ends of the signal.
        if (signalFirst == 1) {
            manager.signalStep(signal);
            Thread::sleep(TimeToReact);
        }
        if (type == VacateJobCmd)
            manager.vacateOrder();
        else if (killMode == Remove)
            manager.removeOrder();
        else if (killMode == Kill)
            manager.killOrder();
        return true;
    }
};

struct RejectJobInboundTransaction : StepTransaction<> {
    bool serveStep(JobMgr& manager) override
    {
        dprintfx(Debug::Progress, "%s Receiving RejectJobCmd from Startd.\n", step_id);
        string error_msg;
        receive(error_msg, "Could not receive error_msg from Startd"); // the order holds without its reason
        if (!acknowledge(__PRETTY_FUNCTION__))
            return false;
        manager.rejectjobStep(error_msg, Status::STATE_REJECTED);
        return true;
    }
};

struct MoveSpoolJobsInboundTransaction : StepTransaction<> {
    bool serveStep(JobMgr& manager) override
    {
        dprintfx(Debug::Trace, "@@@ MoveSpoolJobsCmd stepid %s\n", step_id);
        string host;
        if (!stream->get(host))
            return failure("(MOVE_SPOOL_JOBS) %s Could not receive the schedd host.\n", step_id);
        dprintfx(Debug::Progress, "(MOVE_SPOOL_JOBS) Step %s receiving request for move spool schedd host %s update.\n",
                 step_id, host.c_str());
        manager.job().scheddHost = host;
        if (!manager.statusMgr().saveScheddHost(host))
            dprintfx(Debug::Always, "(MOVE_SPOOL_JOBS) %s Error updating status file with new schedd host.\n", step_id);
        return acknowledge(__PRETTY_FUNCTION__);
    }
};

struct StartupFailureInboundTransaction : StepTransaction<Owner> {
    bool serveStep(JobMgr& manager) override
    {
        dprintfx(Debug::Daemon, "%s Receiving startup failure message from child starter.\n", step_id);
        dprintfx(Debug::Trace, "@@@ StarterFailure %s\n", step_id);
        int pid = 0;
        string message;
        if (!receive(pid, "Could not receive process id from child Starter") ||
            !receive(message, "Could not receive startup error message from child Starter"))
            return false;
        if (!send_ack(1))
            return failure("%s Could not send acknowledgement child Starter, errno=%d.\n", step_id, errno);
        dprintfx(Debug::Progress, "%s Received startup failure message from child starter, pid=%d.\n", step_id, pid);
        manager.childStartupFailure(pid, message);
        return true;
    }
};

struct TaskInstancePidsUpdateInboundTransAction : StepTransaction<Owner> {
    bool serveStep(JobMgr& manager) override
    {
        dprintfx(Debug::Trace, "@@@ TaskInstancePidsUpdateCmd stepid %s\n", step_id);
        std::vector<int> pids;
        if (!receive(pids, "Could not receive process id from korsd"))
            return false;
        manager.updateTaskPids(pids);
        dprintfx(Debug::Progress, "%s Received task instance pids %s from korsd.\n", step_id, listOf(pids).c_str());
        return send_ack(1) || failure("%s Could not send acknowledgement tp korsd, errno=%d.\n", step_id, errno);
    }

    static string listOf(const std::vector<int>& pids)
    {
        string text;
        for (size_t index = 0; index < pids.size(); ++index)
            text.appendf(" Task[%zu]=%d", index, pids[index]);
        return text;
    }
};

struct SendMasterPortInboundTransaction : StepTransaction<> {
    bool serveStep(JobMgr& manager) override
    {
        announce("MPICH SEND PORT", "SendMasterPortCmd stepid");
        int port = 0;
        string host;
        if (!receive(port, "Cannot receive Master port number") || !receive(host, "Cannot receive Master Host name"))
            return false;
        manager.setMasterHostPort(host, port);
        return true;
    }
};

struct SendTaskStatusInboundTransaction : StepTransaction<> {
    bool serveStep(JobMgr& manager) override
    {
        announce("MPICH SEND TASK STATUS", "SendTaskStatusCmd stepid");
        int taskId = 0, status = 0, limitExceeded = 0;
        if (!receive(taskId, "Cannot receive Task Id") || !receive(status, "Cannot receive Task Exit code") ||
            !receive(limitExceeded, "Cannot receive Task Limit Exceeded"))
            return false;
        manager.processTaskStatus(taskId, status, machine->name, limitExceeded != 0);
        return true;
    }
};

class TorvexTransaction : public StepTransaction<TorvexClients> {
protected:
    bool put(const string& text, const char* what)
    {
        return stream->put(text) || failure("%s Could not send Torvex %s to API, errno=%d.\n", step_id, what, errno);
    }
    bool putBlockAndName(const Step& step)
    {
        dprintfx(Debug::Always, "%s Torvex block id %s.\n", step_id, step.torvex->name.c_str());
        dprintfx(Debug::Always, "%s Torvex Job Name %s.\n", step_id, step.id.c_str());
        return put(step.torvex->name, "block id") && put(step.id, "job name");
    }
    bool awaitAck()
    {
        int ack = 0;
        UserConnection peer(FileDesc(fcntl(stream->get_fd(), F_DUPFD_CLOEXEC, 0)));
        return (stream->endofrecord() && stream->skiprecord() && peer.stream.receiveRecord(ack)) ||
               failure("%s Could not receive ack or skip record from API, errno=%d.\n", step_id, errno);
    }
    bool acknowledgeNotice(const char* name, const Step& step)
    {
        dprintfx(Debug::Daemon, "%s Receive %s(%s) command.\n", step_id, name, step.torvex->name.c_str());
        if (!stream->put(1))
            return failure("%s Could not send ack.\n", step_id);
        return stream->endofrecord() || failure("%s Could not send endofrecord.\n", step_id);
    }
};

struct TvJobInfoInboundTransaction : TorvexTransaction {
    bool serveStep(JobMgr& manager) override
    {
        dprintfx(Debug::Daemon, "%s Receiving request for Torvex job info.\n", step_id);
        manager.torvexLaunchBegins();
        const TorvexBlock& block = *manager.step().torvex;
        string shape;
        if (block.isSubBlock()) {
            dprintfx(Debug::Always, "%s Torvex Corner %s.\n", step_id, block.corner.c_str());
            dprintfx(Debug::Always, "%s Torvex Shape %s.\n", step_id, join(block.subBlockShape.nodeSizes, "x").c_str());
            shape = join(block.subBlockShape.nodeSizes, "");
        }
        return putBlockAndName(manager.step()) && put(block.corner, "corner name") && put(shape, "shape") && awaitAck();
    }
};

struct TvJobErrorInboundTransaction : TorvexTransaction {
    bool serveStep(JobMgr& manager) override
    {
        dprintfx(Debug::Daemon, "%s Receiving request for Torvex job error.\n", step_id);
        const Step& step = manager.step();
        if (!putBlockAndName(step) || !awaitAck())
            return false;
        manager.rejectOrder("Torvex Step " + step.id + " is rejected because block " + step.torvex->name +
                            " failed to boot.");
        return true;
    }
};

struct TvBlockFreeInboundTransaction : TorvexTransaction {
    bool serveStep(JobMgr& manager) override
    {
        const Step& step = manager.step();
        if (!acknowledgeNotice("TvBlockFreeCmd", step))
            return false;
        dprintfx(Debug::Progress, "%s Forward TvBlockFreeCmd(%s) to startd.\n", step_id, step.torvex->name.c_str());
        sendTvBlockFree(step.id, step.torvex->name);
        return true;
    }
};

struct TvStepTerminateInboundTransaction : TorvexTransaction {
    bool serveStep(JobMgr& manager) override
    {
        if (!acknowledgeNotice("TvStepTermCmd", manager.step()))
            return false;
        manager.torvexLaunchEnded();
        return true;
    }
};

} // namespace

void registerCommands(CommandTable& commands)
{
    commands.add<QueryJobInboundTransaction>(QueryJobsCmd, "QueryJob");
    commands.add<InitiateExecInboundTransaction>(InitiateExecCmd, "InitiateExecutable");
    commands.add<PingInboundTransaction>(PingCmd, "Ping");
    commands.add<JobLimitInboundTransaction>(JobLimitCmd, "JobLimit");
    commands.add<StartupFailureInboundTransaction>(StarterFailureCmd, "StarterFailure");
    commands.add<SendJobInboundTransaction>(SendJobStepCmd, "SendJob");
    commands.add<CompleteJobInboundTransaction>(CompleteJobCmd, "CompleteJob");
    commands.add<PreemptInboundTransaction>(JobPreemptCmd, "JobPreempt");
    commands.add<UnpreemptInboundTransaction>(JobResumeCmd, "JobResume");
    commands.add<TaskInstancePidsUpdateInboundTransAction>(TaskInstancePidsUpdateCmd, "TaskInstancePidsUpdateCmd");
    commands.add<JobStepInboundTransaction>(JobStepCmd, "JobStepCmd");
    commands.add<TvJobInfoInboundTransaction>(TvJobInfoCmd, "TvJobInfoCmd");
    commands.add<MoveSpoolJobsInboundTransaction>(MoveSpoolJobsCmd, "MoveSpoolJobsCmd");
    commands.add<SendMasterPortInboundTransaction>(SendMasterPortCmd, "SendMasterPortCmd");
    commands.add<SendTaskStatusInboundTransaction>(SendTaskStatusCmd, "SendTaskStatusCmd");
    commands.add<TvJobErrorInboundTransaction>(TvJobErrorCmd, "TvJobErrorCmd");
    commands.add<SignalJobInboundTransaction>(SignalJobCmd, "SignalJobCmd");
    commands.add<RejectJobInboundTransaction>(RejectJobCmd, "RejectJobCmd");
    commands.add<QueryUserEnvInboundTransaction>(QueryUserEnvCmd, "QueryUserEnvCmd");
    commands.add<TvBlockFreeInboundTransaction>(TvBlockFreeCmd, "TvBlockFreeCmd");
    commands.add<TvStepTerminateInboundTransaction>(TvStepTermCmd, "TvStepTermCmd");
}

} // namespace starter
