// The conversations of the starter's requests, and how often each is tried.
#include "starter/Outbound.h"

#include "starter/Messages.h"
#include "starter/Starter.h"
#include "stream/NetFile.h"
#include "util/Files.h"

#include <sys/stat.h>
#include <unistd.h>

namespace starter {

namespace {

constexpr int DefaultRetries = 3;
constexpr int PersistentRetries = 10;

// Logs each failed attempt, and the giving up.
class StarterOutboundTransaction : public Request {
public:
    StarterOutboundTransaction(int command, int retries, Conversation conversation)
        : Request(command, retries, std::move(conversation)), retry_max(retries)
    {}

    // What the two lines call it.
    StarterOutboundTransaction& named(const char* failed, const char* givenUp)
    {
        _failedName = failed;
        _givenUpName = givenUp;
        return *this;
    }

    bool sendTo(const Destination& destination)
    {
        retry_count = 0;
        if (sendNow(destination, *this))
            return true;
        const string where =
            destination.path.empty() ? "port " + string(destination.port()) : "path " + destination.path;
        return failure("%s Failed to transmit %s transaction to %s.\n", step_id, _givenUpName.c_str(), where.c_str());
    }

    // The execution daemon gets a second round.
    bool enqueueToStartd() { return sendTo(Destination::localStartd()) || sendTo(Destination::localStartd()); }
    bool queueSchedd(const Job& job) { return sendTo(Destination::schedd(job.scheddHost)); }

private:
    _reinit_rc reInit() override
    {
        ++retry_count;
        dprintfx(Debug::Always, "%s %s transaction failed, retry_count=%d.\n", step_id, _failedName.c_str(),
                 retry_count);
        return retry_count <= retry_max ? RETRY : DEQUEUE;
    }

    const int retry_max;
    int retry_count = 0;
    string _failedName = string(transaction_name(command())) + " outbound";
    string _givenUpName = _failedName;
};

bool receiveStartdAck(QvStream& stream, const char* step, int& ack)
{
    return stream.receiveRecord(ack) ||
           failure("%s Could not receive ack of step id from the Startd, errno=%d.\n", step, errno);
}

// A refusal ends the request without a retry and without a job. Only the execution daemon sends a level.
bool requestJobStep(QvStream& stream, const string& stepId, int* level, Ref<Job>& result)
{
    dprintfx(Debug::Always, "%s Sending request for job step, %s.\n", step_id, stepId.c_str());
    if (!stream.sendRecord(stepId))
        return failure("%s GetStep failed, could not send job step id, errno=%d.\n", step_id, errno);
    int found = 0;
    if (!receiveStartdAck(stream, step_id, found))
        return false;
    if (!found) {
        dprintfx(Debug::Always, "%s Request for job step from Startd failed.\n", step_id);
        return true;
    }

    const Ref<Job> job = makeRef<Job>();
    if ((level && !stream.get(*level)) || !stream.receiveRecord(*job))
        return failure("%s Could not receive job step from Startd.\n", step_id);
    if (!stream.sendRecord(1))
        return failure("Job -.-.- could not send ack to Startd.\n");
    if (const Step* const step = job->getFirstJobStep()) {
        if (step->details->number_of_networks > 0)
            theStarter().noteNetworks(*step);
        result = job;
    }
    return true;
}

bool receiveExecutable(QvStream& stream, const FileDesc& folder, const string& path, string& message)
{
    constexpr int Flags = O_WRONLY | O_CREAT;
    // The owner's alone to change, whatever the folder's default access list would give its group or others: made
    // for the owner alone, and given the mode after, which bounds what the list gives them.
    constexpr mode_t Mode = 0755;
    // Always a new file: the folder may be one that others write to, where a link would lead it into theirs.
    FileDesc file =
        FileDesc::openAt(folder.fd(), baseName(path).c_str(), Flags | O_EXCL | O_NOFOLLOW | O_NONBLOCK, S_IRWXU);
    if (!file) {
        message = cannotOpen(path, Flags);
        return false;
    }
    dprintfx(Debug::Progress, "%s Opened executable file, %s\n", step_id, visible(path).c_str());
    NetFile transfer(stream, file, path);
    if (transfer.receiveFile() != NetFile::Done || fchmod(file.fd(), Mode) != 0 || file.close() != 0)
        return failure("%s Error receiving executable file, errno =%d.\n", step_id, errno);
    dprintfx(Debug::Progress, "%s Received executable file, received %ld bytes.\n", step_id,
             transfer.bytesTransferred());
    return true;
}

void removeTrackingDirectory(const char* function, const string& directory)
{
    dprintfx(Debug::Progress, "%s: remove directory %s\n", function, directory.c_str());
    const EffectiveUser root(RootUid);
    if (const int result = rmdir(directory.c_str()); result == 0)
        dprintfx(Debug::Progress, "%s: directory %s was removed, rc = %d.\n", function, directory.c_str(), result);
    else
        dprintfx(Debug::Always, "%s: can not remove directory %s, rc = %d, errno=%d [%s].\n", function,
                 directory.c_str(), result, errno, errorText(errno));
}

bool putStepIdForSchedd(QvStream& stream, const string& stepId)
{
    return stream.put(stepId) || failure("%s Could not send step id to schedd, errno=%d.\n", step_id, errno);
}

} // namespace

bool sendStatus(const Step& step, Status& status)
{
    const char* const function = __PRETTY_FUNCTION__;
    const auto conversation = [&](QvStream& stream) {
        if (!stream.put(step.id))
            return failure("%s Could not send step id to Startd, errno=%d.\n", step_id, errno);
        if (!status.routeFastPath(stream))
            return failure("%s: Cannot send status object for step(%s).\n", function, step_id);
        if (!stream.endofrecord())
            return failure("%1$s: 2539-425 Cannot send end of record for step %2$s.\n", comp_name, step_id);
        int ack = 0;
        return stream.receiveRecord(ack);
    };
    return StarterOutboundTransaction(JobStatusCmd, DefaultRetries, conversation)
        .named("Status outbound", "status outbound")
        .enqueueToStartd();
}

bool sendAvailableStarter()
{
    const auto conversation = [](QvStream& stream) {
        dprintfx(Debug::Always, "Sending starter pid %d.\n", getpid());
        return stream.sendRecord(getpid()) || failure(" could not send Starter Pid %d, errno=%d.\n", getpid(), errno);
    };
    return StarterOutboundTransaction(AvailableStarterCmd, DefaultRetries, conversation).enqueueToStartd();
}

void sendUserTasksTerminated(const string& stepId)
{
    const auto conversation = [&](QvStream& stream) {
        dprintfx(Debug::Progress, "%s Sending UserTasksTerminatedTx to startd.\n", stepId.c_str());
        if (!stream.sendRecord(stepId))
            return failure("%s Could not send step id to Startd, errno=%d.\n", stepId.c_str(), errno);
        int ack = 0;
        return receiveStartdAck(stream, stepId.c_str(), ack);
    };
    StarterOutboundTransaction(UserTasksTerminatedCmd, PersistentRetries, conversation).enqueueToStartd();
}

void sendTerminateTasksOfGroup(const string& directory)
{
    const char* const function = __PRETTY_FUNCTION__;
    const auto conversation = [&](QvStream& stream) {
        if (!stream.sendRecord(step_id, getpid())) {
            dprintfx(Debug::Progress,
                     "%s: Failed to send request to startd to terminate tasks for step %s (starter pid = %d).\n",
                     function, step_id, getpid());
            return false;
        }
        dprintfx(Debug::Progress, "%s: Request sent to startd to terminate tasks for step %s (starter pid = %d).\n",
                 function, step_id, getpid());
        int survivors = 0;
        if (!stream.receiveRecord(survivors))
            return failure("%s Could not receive ack from the Startd, errno=%d.\n", step_id, errno);
        if (survivors)
            dprintfx(Debug::Always, "%s: error, there are some processes that could not be terminated.\n", function);
        else
            removeTrackingDirectory(function, directory);
        return true;
    };
    StarterOutboundTransaction(TerminateTasksOfGroupCmd, DefaultRetries, conversation).enqueueToStartd();
}

void sendTvBlockFree(const string& stepId, const string& block)
{
    const auto conversation = [&](QvStream& stream) {
        dprintfx(Debug::Progress, "%s Sending TvBlockFreeCmd(%s) to startd.\n", stepId.c_str(), block.c_str());
        if (!stream.sendRecord(stepId, block))
            return failure("%s Could not send TvBlockFreeCmd to Startd, errno=%d.\n", stepId.c_str(), errno);
        int ack = 0;
        return receiveStartdAck(stream, stepId.c_str(), ack);
    };
    StarterOutboundTransaction(TvBlockFreeCmd, PersistentRetries, conversation).enqueueToStartd();
}

Ref<Job> getJobStepFromStartd(const string& stepId, int& level)
{
    Ref<Job> received;
    const auto conversation = [&](QvStream& stream) { return requestJobStep(stream, stepId, &level, received); };
    StarterOutboundTransaction(SendJobStepCmd, DefaultRetries, conversation).enqueueToStartd();
    return received;
}

Ref<Job> getJobStepFromSchedd(const Job& job, const string& stepId)
{
    Ref<Job> received;
    const auto conversation = [&](QvStream& stream) { return requestJobStep(stream, stepId, nullptr, received); };
    StarterOutboundTransaction(SendJobStepCmd, DefaultRetries, conversation).queueSchedd(job);
    return received;
}

bool getCredentials(Job& job, const string& stepId)
{
    const auto conversation = [&](QvStream& stream) {
        dprintfx(Debug::Always, "%s Sending request for credentials to Schedd\n", stepId.c_str());
        if (!stream.sendRecord(stepId))
            return failure("%s GetCredentials failed, could not send step id to Schedd, errno=%d.\n", stepId.c_str(),
                           errno);
        // Half a credential, or another user's, must not replace the one that was verified.
        Credential received;
        if (!stream.receiveRecord(received) || received.uid != job.credential.uid)
            return failure("%s Error receiving credentials, errno =%d.\n", stepId.c_str(), errno);
        job.credential = received;
        dprintfx(Debug::Progress, "%s Received credentials.\n", stepId.c_str());
        return true;
    };
    return StarterOutboundTransaction(SendCredentialsCmd, DefaultRetries, conversation).queueSchedd(job);
}

bool getExecutable(const Job& job, const string& stepId, const FileDesc& folder, const string& path, string& message)
{
    const auto conversation = [&](QvStream& stream) {
        dprintfx(Debug::Always, "%s Sending request for executable to Schedd\n", step_id);
        if (!stream.sendRecord(stepId))
            return failure("%s GetExecutable failed, could not send job step id to Schedd, errno=%d.\n", step_id,
                           errno);
        int found = 0;
        if (!stream.receiveRecord(found))
            return failure("%s Could not receive ack of step id from the Schedd, errno=%d.\n", step_id, errno);
        if (!found)
            return failure("%s Schedd could not locate executable for step, %s.\n", step_id, stepId.c_str());
        return receiveExecutable(stream, folder, path, message);
    };
    return StarterOutboundTransaction(SendExecutableCmd, DefaultRetries, conversation).queueSchedd(job);
}

bool sendMpichReady(const Job& job, const string& stepId, int port)
{
    constexpr int Retries = 4;
    const auto conversation = [&](QvStream& stream) {
        dprintfx(Debug::Progress, "%s Sending MpichReadyCmd to schedd.\n", step_id);
        return putStepIdForSchedd(stream, stepId) &&
               (stream.sendRecord(port) ||
                failure("%s Could not send master_port  to schedd, errno=%d.\n", step_id, errno));
    };
    return StarterOutboundTransaction(MpichReadyCmd, Retries, conversation).queueSchedd(job);
}

void sendMpichTerminateStep(const Job& job, const string& stepId, const string& message)
{
    const auto conversation = [&](QvStream& stream) {
        dprintfx(Debug::Progress, "%s Sending MpichTerminateStepCmd to schedd.\n", step_id);
        return putStepIdForSchedd(stream, stepId) &&
               (stream.sendRecord(message) ||
                failure("%s Could not send error_msg  to schedd, errno=%d.\n", step_id, errno));
    };
    StarterOutboundTransaction(MpichTerminateStepCmd, DefaultRetries, conversation).queueSchedd(job);
}

bool sendTaskStatus(const Destination& master, int taskId, int waitStatus, bool limitExceeded)
{
    constexpr int RetriesAfterSignal = 2;
    const auto conversation = [&](QvStream& stream) {
        dprintfx(Debug::Progress, "%s Sending SendTaskStatusCmd to master Starter.\n", step_id);
        if (!stream.put(taskId))
            return failure("%s Could not send Task id to Starter, errno=%d.\n", step_id, errno);
        return stream.sendRecord(waitStatus, int{limitExceeded}) ||
               failure("%s Could not send task Exit Status  to Master Starter, errno=%d.\n", step_id, errno);
    };
    const bool signalled = WaitStatus(waitStatus).termsig != 0;
    return StarterOutboundTransaction(SendTaskStatusCmd, signalled ? RetriesAfterSignal : 0, conversation)
               .named("Task Status Outbound", "Task Status outbound")
               .sendTo(master) ||
           !signalled;
}

void sendStartupFailure(const string& socketPath, const string& message)
{
    constexpr int Retries = 2;
    Request request(StarterFailureCmd, Retries, [&](QvStream& stream) {
        dprintfx(Debug::Always, "%s Sending startup failure message to parent Starter.\n", step_id);
        if (!stream.put(getpid()))
            return failure("%s Could not send process id to parent Starter, errno=%d.\n", step_id, errno);
        if (!stream.sendRecord(message))
            return failure("%s Could not send startup error message to parent Starter, errno=%d.\n", step_id, errno);
        int ack = 0;
        return stream.receiveRecord(ack) ||
               failure("%s Could not receive acknowledgement from parent Starter, errno=%d.\n", step_id, errno);
    });
    sendNow(Destination::onPath(QV_XactStarter, socketPath), request);
}

} // namespace starter
