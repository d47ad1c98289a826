// Both requests go to the execution daemon, which passes the connection on: the answers are the starter's.
#include "commands/qvspawn/Spawn.h"

#include "fwork/Channel.h"
#include "process/ApiProcess.h"
#include "util/QvError.h"

#include <unistd.h>

namespace qvspawn {

namespace {

constexpr int OnMasterNode = 1;

bool readConfiguration()
{
    try {
        ApiProcess::create();
        return true;
    } catch (const QvError& error) {
        return failure("%s", error.explain().c_str());
    }
}

} // namespace

int qv_spawn_mpich_task(const string& host, const string& stepId, const string& command, bool stdio, QvSocket& task)
{
    if (!readConfiguration())
        return CommunicationError;
    int result = 0;
    const auto conversation = [&](QvStream& stream) {
        if (!stream.sendRecord(stepId) || !stream.receiveRecord(result))
            return false;
        if (result < 0)
            return true;
        return (result != OnMasterNode || stream.put(getppid())) && stream.sendRecord(command, int{stdio}) &&
               stream.receiveRecord(result);
    };
    Channel channel(Destination::startd(formFullHostname(host)));
    if (!channel.call(SpawnMpichParallelTaskCmd, conversation))
        return CommunicationError;
    if (result == 0)
        task = std::move(channel.socket());
    const bool known = result == 0 || result == AllTasksStarted || result == StepNotFound || result == StepTerminated;
    return known ? result : CommunicationError;
}

int spawn_sshd(const string& host, const string& stepId)
{
    if (!readConfiguration())
        return NoConfiguration;
    if (stepId.empty())
        return NoStepId;
    if (host.empty())
        return NoHost;
    int port = 0;
    Channel channel(Destination::startd(formFullHostname(host)));
    const bool answered = channel.call(
        SpawnSSHDCmd, [&](QvStream& stream) { return stream.sendRecord(stepId) && stream.receiveRecord(port); });
    return answered ? port : CommunicationError;
}

} // namespace qvspawn
