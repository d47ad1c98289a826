// The orders to migrate and resume a step.
#include "job/Checkpoint.h"
#include "master/Commands.h"
#include "master/Master.h"
#include "master/MigrationOutput.h"

#include <csignal>

namespace master {

namespace {

using Update = MigrateUpdateData;

constexpr int UpdateRetries = 3;
constexpr int FailedBeforePausing = 3; // the helper's exit code

Ref<Update> endOf(Update::migrate_ret_code result, string message)
{
    Ref<Update> update = makeRef<Update>();
    update->event = Update::MIGRATE_END;
    update->returnCode = result;
    update->message = std::move(message);
    return update;
}

// One run of a helper, on a thread of its own.
class Migration {
public:
    explicit Migration(Ref<MigrateParms> order)
        : _order(std::move(order)),
          _resumes(_order->migrateType == MigrateParms::MIGRATE_RESUME),
          _helper(theMaster().userProcesses.add(_order->credential, _resumes ? "qv_klcr-resume" : "qv_klcr-migrate",
                                                _order->stepId))
    {}

    void runMigrateProcess();

private:
    Strings arguments() const;
    void passOn(const string& messages) const;
    Ref<Update> outcome() const;
    void sendMigrateUpdate(const Ref<Update>& update) const;
    const char* stepId() const { return _order->stepId.c_str(); }

    const Ref<MigrateParms> _order;
    const bool _resumes;
    const UserProcesses::Helper _helper;
    MigrationOutput _output;
};

Strings Migration::arguments() const
{
    Strings words;
    const auto add = [&](const char* option, const Strings& values) {
        words.emplace_back(option);
        words.insert(words.end(), values.begin(), values.end());
    };
    if (!_resumes) {
        add("-F", _order->sourceHosts);
        add("-T", _order->targetHosts);
    }
    add("-j", {_order->kelvaneJobId});
    return words;
}

void Migration::runMigrateProcess()
{
    const Strings command = _helper->commandLine(arguments());
    dprintfx(Debug::Checkpoint, "Starting command %s\n", join(command).c_str());
    const auto onOutput = [this](const string& chunk) { passOn(_output.add(chunk)); };
    if (const auto startFailure = _helper->run(command, "/" + _helper->cmdName, onOutput)) {
        dprintfx(Debug::Always, "%s", startFailure->c_str());
        return sendMigrateUpdate(
            endOf(_resumes ? Update::MIGRATE_FAILED_VACATE_JOB : Update::MIGRATE_FAILED, *startFailure));
    }
    passOn(_output.finish());
    dprintfx(Debug::Always, "%s: /%s exits with rc=%d, termsig=%d, coredump=%d.\n", stepId(), _helper->cmdName.c_str(),
             _helper->exitCode(), _helper->terminatingSignal(), _helper->dumpedCore());
    if (!_resumes)
        sendMigrateUpdate(outcome());
    else if (_helper->waitStatus() != 0)
        sendMigrateUpdate(endOf(Update::MIGRATE_FAILED_VACATE_JOB, _helper->errorText()));
}

void Migration::passOn(const string& messages) const
{
    if (messages.empty())
        return;
    dprintfx(Debug::Checkpoint, "%s: /%s messages:\n%s", stepId(), _helper->cmdName.c_str(), messages.c_str());
    if (!_order->forwardMessages)
        return;
    const Ref<Update> update = makeRef<Update>();
    update->event = Update::MIGRATE_MESSAGE;
    update->message = messages;
    sendMigrateUpdate(update);
}

Ref<Update> Migration::outcome() const
{
    if (_output.status().empty() && _helper->terminatingSignal() == SIGINT) {
        dprintfx(Debug::Always, "%s", _helper->abnormalEndMessage().c_str());
        return endOf(Update::MIGRATE_FAILED, _helper->abnormalEndMessage());
    }
    if (_helper->exitCode() == FailedBeforePausing)
        return endOf(Update::MIGRATE_FAILED, _helper->errorText());

    const Ref<Update> update = endOf(Update::MIGRATE_FAILED_VACATE_JOB, {});
    const auto vacate = [&](const char* step) {
        update->message.appendf("%s: 2512-768 %s %s was vacated by Corvalle because the job step could not be resumed "
                                "after migration.\n",
                                dprintf_command(), step, stepId());
        dprintfx(Debug::Always, "%s: Status returned from qv_klcr-migrate is not valid, status = %s\n", stepId(),
                 _output.status().c_str());
    };
    const std::vector<int> numbers = _output.numbers();
    if (numbers.empty()) {
        vacate("Job step");
        return update;
    }
    for (size_t host = 1; host <= _order->sourceHosts.size(); ++host) {
        if (host < numbers.size())
            update->migrateStatus.push_back(numbers[host]);
        else
            vacate("Step");
    }
    if (update->message.empty()) {
        update->event = Update::MIGRATE_PAUSED;
        update->returnCode = Update::migrate_ret_code(numbers.front());
    }
    return update;
}

// The request holds the helper, so that a verification finds the migration until its outcome has been sent.
void Migration::sendMigrateUpdate(const Ref<Update>& update) const
{
    update->stepId = _order->stepId;
    update->sendingProcess = Update::UPDATE_FROM_MASTER;
    QvMachine* const schedd = QvMachine::get(_order->scheddHost);
    if (!schedd) {
        dprintfx(Debug::Always,
                 "%s Unable to send migrate update transaction to job manger on %s, machine object not found.\n",
                 stepId(), _order->scheddHost.c_str());
        return;
    }
    schedd->queueSchedd(makeRef<Request>(MigrateUpdateCmd, UpdateRetries, [update, helper = _helper](QvStream& stream) {
        return stream.sendRecord(update);
    }));
}

struct MasterMigrateOrderInboundTransaction : InboundTransAction {
    bool do_command() override
    {
        dprintfx(Debug::Trace, "@@@ MigrateOrder\n");
        const Ref<MigrateParms> order = makeRef<MigrateParms>();
        if (!stream->receiveRecord(*order))
            return failure("%s: Cannot receive a migration order from %s.\n", MasterName, peerName());
        const char* const step = order->stepId.c_str();
        dprintfx(Debug::Checkpoint, "Recieved %s order for %s.\n", order->migrateTypeName(), step);

        if (order->migrateType == MigrateParms::MIGRATE_ABORT)
            abort(order->stepId);
        else if (order->migrateType != MigrateParms::MIGRATE_START &&
                 order->migrateType != MigrateParms::MIGRATE_RESUME)
            dprintfx(Debug::Always, "%s: The migration order has the unknown type %d.\n", step, order->migrateType);
        else if (!order->credential)
            dprintfx(Debug::Always, "%s: The migration order has no credential.\n", step);
        else
            Thread::start([migration = std::make_shared<Migration>(order)] { migration->runMigrateProcess(); },
                          Thread::Unlocked, "MasterMigrateOrderInboundTransaction::migrateProcessThread");
        return true; // a failure would close the connection under the sender's next order
    }

    static void abort(const string& stepId)
    {
        if (const UserProcesses::Helper helper = theMaster().userProcesses.find(stepId); helper && helper->running()) {
            dprintfx(Debug::Always, "%s: received reuqest to abort migration. Sending SIGINT to pid %d.\n",
                     stepId.c_str(), helper->pid());
            helper->signalAsRoot(SIGINT);
        }
    }
};

// Only a verification means anything to the master: 0 says that no migration of the step runs here.
struct MasterMigrateUpdateInboundTransaction : InboundTransAction {
    bool do_command() override
    {
        dprintfx(Debug::Trace, "@@@ MigrateUpdate\n");
        const Ref<Update> update = makeRef<Update>();
        const bool verifies = stream->receiveRecord(*update) && update->event == Update::MIGRATE_VERIFY;
        return send_ack(!verifies || theMaster().userProcesses.find(update->stepId)) ||
               failure("Could not send ack after processing migrate update data, errno=%d.\n", errno);
    }
};

} // namespace

void addMigrationCommands(CommandTable& commands)
{
    commands.add<MasterMigrateOrderInboundTransaction>(MigrateOrderCmd, "MigrateOrder");
    commands.add<MasterMigrateUpdateInboundTransaction>(MigrateUpdateCmd, "MigrateUpdate");
}

} // namespace master
