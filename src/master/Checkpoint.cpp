// The order to checkpoint a step.
#include "job/Checkpoint.h"

#include "master/Commands.h"
#include "master/Master.h"
#include "util/Files.h"

#include <csignal>

namespace master {

namespace {

using Parms = KelvaneCkptParms;

constexpr int UpdateRetries = 3;

Ref<CkptUpdateData> updateOf(const Parms& order, CkptUpdateData::event_code event, time_t startTime)
{
    Ref<CkptUpdateData> update = makeRef<CkptUpdateData>();
    update->stepId = order.stepId;
    update->event = event;
    update->startTime = startTime;
    return update;
}

// The new checkpoint goes beside the last one, never over it. The directory is the user's, and may be on a file
// system that shuts root out.
Strings argumentsOf(const Parms& order)
{
    const EffectiveUser user(order.credential->uid);
    Strings arguments{order.kelvaneJobId,
                      order.directory + (getKelvaneCkptTag(order.directory) == 0 ? "/ckpt_1" : "/ckpt_0"),
                      settings().checkpointVipServers.empty() ? "5" : "4"};
    if (order.ckptType != Parms::CKPT_NONE && order.ckptType != Parms::CKPT_AND_CONTINUE)
        arguments.emplace_back("-k");
    return arguments;
}

void describeEnd(const MasterUserProcess& helper, const QvLimit& limit, CkptUpdateData& update)
{
    dprintfx(Debug::Checkpoint, "CKPT: qv_klcr-checkpoint exits with rc=%d, termsig=%d, coredump=%d.\n",
             helper.exitCode(), helper.terminatingSignal(), helper.dumpedCore());
    update.returnCode = helper.terminatingSignal() ? -1 : helper.exitCode();
    if (helper.terminatingSignal())
        update.errorMsg = helper.abnormalEndMessage();
    else if (update.returnCode == 1 && helper.soft_limit_exceeded)
        update.errorMsg = formatted("%s: Soft %s limit exceeded. Soft limit %ld, Hard limit %ld\n", dprintf_command(),
                                    limit.label(), limit.soft, limit.hard);
    else
        update.errorMsg = helper.errorText();
}

void runCkptProcess(const Parms& order, time_t startTime)
{
    const Ref<CkptUpdateData> update = updateOf(order, CkptUpdateData::CKPT_STATUS, startTime);
    const auto helper = theMaster().userProcesses.add(order.credential, "qv_klcr-checkpoint", order.stepId);
    const Strings command = helper->commandLine(argumentsOf(order));
    dprintfx(Debug::Checkpoint, "CKPT: Invoking \"%s\".\n", join(command).c_str());

    const auto logOutput = [&](const string& chunk) {
        dprintfx(Debug::Checkpoint, "%s: /qv_klcr-checkpoint stdout messages:\n%s", order.stepId.c_str(),
                 chunk.c_str());
    };
    if (const std::optional<string> startFailure = helper->run(command, helper->cmdName, logOutput)) {
        update->returnCode = -1;
        update->errorMsg = *startFailure;
    } else {
        describeEnd(*helper, order.timeLimit, *update);
    }
    update->endTime = time(nullptr);
    dprintfx(Debug::Checkpoint, "CKPT: Queueing CkptUpdateOutboundTransaction(%s) to Schedd on %s.\n",
             update->eventName(), order.scheddHost.c_str());
    QvMachine::get(order.scheddHost)->queueSchedd(notice(CkptUpdateCmd, UpdateRetries, update));
}

class MasterCkptOrderInboundTransaction : public InboundTransAction {
public:
    bool do_command() override
    {
        dprintfx(Debug::Checkpoint, "CKPT: Received CkptOrder.\n");
        dprintfx(Debug::Trace, "@@@ CkptOrder\n");
        const bool received = stream->receiveRecord(*_ckpt_parms);
        received ? obey(*_ckpt_parms) : refuse("Unable to receive CkptParms object.");
        return received; // to fail a refused order would close the connection under the sender's next one
    }

private:
    void obey(const Parms& order)
    {
        if (order.stepId.empty())
            return refuse("Unable to receive job step id.");
        if (!(_startd_machine = QvMachine::get(order.requestingHost)))
            return refuse("Unable to receive requesting machine.");
        if (order.kelvaneJobId.empty())
            return refuse("Unable to receive Kelvane jobid.");
        if (order.scheddHost.empty())
            return refuse("Unable to receive name of job manager machine.");
        dprintfx(Debug::Checkpoint, "CKPT: CkptOrder: step=%s, startd=%s schedd=%s.\n", order.stepId.c_str(),
                 order.requestingHost.c_str(), order.scheddHost.c_str());

        if (order.ckptType == Parms::CKPT_ABORT)
            return abort();
        order.credential ? start() : refuse("Unable to receive the user's credential.");
    }

    void start()
    {
        const time_t now = time(nullptr);
        const Ref<CkptUpdateData> update = updateOf(*_ckpt_parms, CkptUpdateData::CKPT_START, now);
        dprintfx(Debug::Checkpoint, "CKPT: Queueing CkptUpdateOutboundTransaction(%s) to Startd on %s.\n",
                 update->eventName(), _startd_machine->name.c_str());
        _startd_machine->queueStartd(notice(CkptUpdateCmd, UpdateRetries, update));
        Thread::start([order = _ckpt_parms, now] { runCkptProcess(*order, now); }, Thread::Unlocked,
                      "MasterCkptOrderInboundTransaction::ckptProcessThread");
    }

    void abort()
    {
        const UserProcesses::Helper helper = theMaster().userProcesses.find(_ckpt_parms->stepId);
        if (!helper || !helper->running())
            return;
        dprintfx(Debug::Checkpoint, "CKPT: ABORT checkpoint for step %s. Sending SIGINT to pid %d.\n",
                 helper->_id.c_str(), helper->pid());
        if (_ckpt_parms->softLimitExceeded)
            helper->soft_limit_exceeded = true;
        helper->signalAsRoot(SIGINT);
    }

    void refuse(const char* reason, std::source_location place = std::source_location::current())
    {
        const Parms& order = *_ckpt_parms;
        if (order.ckptType == Parms::CKPT_ABORT)
            return;
        const Ref<CkptUpdateData> update = updateOf(order, CkptUpdateData::CKPT_START_FAIL, 0);
        update->errorMsg = formatted("%1$s: 2512-753 Checkpoint of job step %2$s failed due to an internal error "
                                     "(\"%3$s\", File: %4$s, Line: %5$d).\n",
                                     dprintf_command(), order.stepId.empty() ? "<unknown>" : order.stepId.c_str(),
                                     reason, baseName(place.file_name()).c_str(), int(place.line()));
        if (!_startd_machine) {
            dprintfx(Debug::Always, "CKPT: CkptOrder: Unable to send CkptUpdate to Startd.  Error is:\n%s",
                     update->errorMsg.c_str());
            return;
        }
        dprintfx(Debug::Always, "CKPT: Queueing CkptUpdateOutboundTransaction(%s) to Startd on %s. Error is:\n%s",
                 update->eventName(), _startd_machine->name.c_str(), update->errorMsg.c_str());
        _startd_machine->queueStartd(notice(CkptUpdateCmd, UpdateRetries, update));
    }

    const Ref<Parms> _ckpt_parms = makeRef<Parms>();
    QvMachine* _startd_machine = nullptr;
};

} // namespace

void addCheckpointCommands(CommandTable& commands)
{
    commands.add<MasterCkptOrderInboundTransaction>(CkptOrderCmd, "CkptOrder");
}

} // namespace master
