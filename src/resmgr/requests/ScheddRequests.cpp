// A schedd's updates, reset and shutdown notice, and its two questions.
#include "resmgr/ResMgrDaemon.h"
#include "resmgr/requests/InboundColTransAction.h"
#include "resmgr/requests/Requests.h"

#include <cerrno>

namespace resmgr {

namespace {

// Applies a schedd's updates, reset and shutdown, and answers its questions about moving spooled
// jobs and about machine versions. Updates and shutdowns go through the schedd's own local queue,
// while a reset is carried out at once. The fenced flag links several of the requests: a fenced
// schedd is refused a reset, and a spool move is refused if a known origin is not fenced or the
// target is. Reset and shutdown take the queues lock before the machine lock.
bool isFenced(const QvMachine& machine)
{
    const MachineReadLock hold(machine);
    return machine.config.scheddFenced;
}

struct ScheddInfoInboundTransaction : Concurrent<InboundColTransAction> {
    bool do_command() override
    {
        datum update;
        if (!stream->get(update))
            return failure("Cannot receive context buffer from schedd at %s\n", peerName());
        dprintfx(Debug::Trace, "@@@ ScheddInfo %s\n", peerName());
        // The closure owns the update and refers to the machine alone, since it may run after this
        // transaction is gone.
        peer().queueLocal([&sender = peer(), update = std::move(update)] { sender.scheddInfo(update); }, true);
        return true;
    }
};

// A schedd that is given no key range gets no reply: its connection ends.
class ScheddResetCommand : public InboundTransAction {
public:
    bool do_command() override
    {
        ResMgrMachine& schedd = ResMgrMachine::of(*machine);
        dprintfx(Debug::Progress, "Got ScheddReset command from %s\n", peerName());
        dprintfx(Debug::Trace, "@@@ ScheddReset machine %s\n", peerName());
        if (isFenced(schedd))
            return failure("ScheddReset command for \"%s\" discarded. Schedd has been fenced.\n", peerName());
        const std::optional<int> rangeStart = keyRangeOf(schedd);
        if (!rangeStart)
            return failure("Request for job key range for %s failed.\n", peerName());
        // The start of the key range is itself the acknowledgement. The schedd is marked Connected
        // only after it has been sent, so a lost connection does not bring the schedd up.
        if (!send_ack(*rangeStart))
            return failure("Could not send job key range to job manager daemon on %s, errno=%d.\n", peerName(), errno);
        bringUp(schedd);
        StartdForwarder::sendAllVersions(schedd);
        return true;
    }

private:
    static std::optional<int> keyRangeOf(const ResMgrMachine& schedd)
    {
        // The scope ends with this method, so it covers the wait for the key set and not the
        // acknowledgement that follows.
        const BlockingScope waitingForTheFile;
        return theResMgr().keySets.getJobKeySet(schedd.name);
    }

    static void bringUp(ResMgrMachine& schedd)
    {
        // The queues lock comes first, then the machine's, as in takeDown; taking them the other
        // way round in one place could deadlock the two.
        const QueuesLock queues("ScheddResetCommand::do_command");
        const MachineWriteLock hold(schedd);
        if (schedd.config.scheddFenced) // since the first look
            return;
        schedd.set(QvMachine::Connected);
        schedd.schedd_reset();
    }
};

struct ScheddShutdownCommand : InboundColTransAction {
    bool do_command() override
    {
        dprintfx(Debug::Trace | Debug::Always, "@@@ ScheddShutdown machine %s\n", peerName());
        // Behind the updates that the schedd sent before, or one of those would bring it up again.
        peer().queueLocal([&schedd = peer()] { takeDown(schedd); }, true);
        return true;
    }

    // Runs later from the queue, so it is static and gets the machine alone. Clearing Connected
    // also stops the notices about scheduler registrations, which go to connected schedds.
    static void takeDown(ResMgrMachine& schedd)
    {
        const QueuesLock queues("ScheddShutdownCommand::do_command");
        const MachineWriteLock hold(schedd);
        schedd.timeStamp = time(nullptr);
        schedd.set(QvMachine::Connected, false);
        schedd.schedd_down();
    }
};

// May a job be moved from the spool of one schedd to that of another?
class MoveSpoolJobsInboundTransaction : public InboundTransAction {
public:
    bool do_command() override
    {
        dprintfx(Debug::Steps, "MOVE_SPOOL: Receiving movespool from schedd on %s.\n", peerName());
        dprintfx(Debug::Trace, "@@@ MoveSpoolJobsCmd machine %s\n", peerName());
        // The && chain fixes the order on the wire: job id, origin, target. The first field that
        // cannot be read ends it, and no acknowledgement is sent.
        return receive(_jobId, "job_id") && receive(_origin, "orig_schedd_host") && receive(_target, "schedd_host") &&
               send_ack(answer());
    }

private:
    // These numbers go to the schedd as the acknowledgement, so changing one changes the protocol;
    // the log texts below also spell out 2 and 3.
    enum Answer { JobKnown = 1, JobUnknown = 2, TargetUnknown = 3, OriginNotFenced = 4, TargetFenced = 5 };
    static constexpr const char* Operation = "virtual void MoveSpoolJobsInboundTransaction::do_command()";

    bool receive(string& field, const char* name)
    {
        return stream->get(field) || failure("%s: Error receiving %s. \n", Operation, name);
    }

    Answer answer() const
    {
        // An origin that is not known here passes, for only a known and unfenced one is refused.
        // The order of the tests decides when several apply: an unfenced origin with an unknown
        // target gives 4, not 3. One known host named as both ends gets 4 if unfenced and 5 if
        // fenced, so the job is not looked up.
        if (const QvMachine* const origin = QvMachine::find(_origin); origin && !isFenced(*origin))
            return refuse(OriginNotFenced, _origin, "is not");
        const QvMachine* const target = QvMachine::find(_target);
        if (!target) {
            dprintfx(Debug::Steps, "(MOVE_SPOOL_JOBS): Couldn't find machine object for %s, sending ack = 3.\n",
                     _target.c_str());
            return TargetUnknown;
        }
        if (isFenced(*target))
            return refuse(TargetFenced, _target, "is");
        if (theResMgr().jobs.findJob(_jobId))
            return JobKnown;
        dprintfx(Debug::Steps, "(MOVE_SPOOL_JOBS): Couldn't find job %s. Sending ack = 2.\n", _jobId.c_str());
        return JobUnknown;
    }

    static Answer refuse(Answer answer, const string& schedd, const char* verb)
    {
        dprintfx(Debug::Always, "(MOVE_SPOOL_JOBS) %s: Schedd %s %s currently fenced.\n", Operation, schedd.c_str(),
                 verb);
        dprintfx(Debug::Steps, "(MOVE_SPOOL_JOBS) %s: Sending ack %d.\n", Operation, answer);
        return answer;
    }

    string _jobId;
    string _origin;
    string _target;
};

struct QueryMachineVersionCommand : Concurrent<InboundTransAction> {
    bool do_command() override
    {
        dprintfx(Debug::Progress, "Got QueryMachineVersion command from %s\n", peerName());
        // Nothing in the request is used, so its record is skipped. The versions go out through
        // StartdForwarder, and this method writes no reply of its own.
        if (!stream->skiprecord())
            return failure("%s: Error route endofrecord from schedd daemon on %s.\n",
                           "virtual void QueryMachineVersionCommand::do_command()", peerName());
        dprintfx(Debug::Progress, "calling forwardStartdUpdateInfoToSchedd to %s\n", peerName());
        StartdForwarder::sendAllVersions(ResMgrMachine::of(*machine));
        return true;
    }
};

} // namespace

void addScheddRequests(CommandTable& commands)
{
    commands.add<ScheddInfoInboundTransaction>(ScheddInfoTransaction, "ScheddInfo");
    commands.add<ScheddResetCommand>(ScheddResetCmd, "ScheddReset");
    commands.add<ScheddShutdownCommand>(ScheddShutdownCmd, "ScheddShutdown");
    commands.add<MoveSpoolJobsInboundTransaction>(MoveSpoolJobsCmd, "MoveSpoolJobs");
    commands.add<QueryMachineVersionCommand>(QueryMachineVersionCmd, "QueryMachineVersion");
}

} // namespace resmgr
