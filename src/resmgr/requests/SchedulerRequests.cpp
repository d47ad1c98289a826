// A scheduler's registration, its job events, and the notice that it has missed events.
#include "resmgr/ResMgrDaemon.h"
#include "resmgr/requests/Requests.h"

#include <cerrno>

namespace resmgr {

namespace {

using Answer = RmRegistrationParms::Answer;

// A scheduler may run on any machine, and a fail-over may have lost its registration.
struct FromScheduler : InboundTransAction {
    // Registers and unregisters schedulers, applies their job events to the job tables and takes
    // the notice that an event queue is disabled. Events and the queue notice need an
    // administrator from the start, by this accepts; registration lets in any verified caller and
    // checks further in carryOut, so that a refusal can be answered with its reason. A
    // registration is handed to the scheduler table first, then answered, and then passed on to
    // the connected schedds.
    bool accepts(const Caller& sender) const override { return sender.isAdministrator(); }
};

// The scheduler appends "@" and its host to an id.
string withoutHost(const string& id)
{
    return strtrunc(id, '@');
}

// Each case must ask dataOf for the type that belongs to its event type. Events without a case are
// ignored, not treated as errors, and a null job or step is skipped.
void applyToJobs(RmEvent& event, JobTables& jobs)
{
    switch (event.eventType()) {
    case QVR_JOB_ADD_EVENT:
        if (const Ref<Job>& job = event.dataOf<AddJobRmEvent>())
            jobs.addJob(job);
        break;
    case QVR_JOB_DELETE_EVENT:
        // An id that arrives as job.7@hostA is passed on as job.7.
        jobs.deleteJob(withoutHost(event.dataOf<DeleteJobRmEvent>()));
        break;
    case QVR_JOB_STEP_STATE_CHANGE_EVENT:
        jobs.changeStepState(event.dataOf<JobStateChangeRmEvent>());
        break;
    case QVR_ALL_JOBS_EVENT:
        // A full list updates the jobs that it names; jobs that it leaves out are not deleted
        // here.
        for (const Ref<Job>& job : event.dataOf<AllJobsRmEvent>())
            if (job)
                jobs.updateJob(job);
        break;
    case QVR_JOB_STEP_UPDATE_EVENT:
        if (const Ref<Step>& step = event.dataOf<UpdateStepRmEvent>())
            jobs.updateStep(step);
        break;
    case QVR_JOB_ID_CHANGE_EVENT: {
        // Only the old id loses its host part; the new job manager's name is passed on as it came.
        const qvr_jobid_change_event_data& change = event.dataOf<JobIdChangedRmEvent>();
        jobs.changeJobMgr(withoutHost(change.old_job_id), change.new_job_mgr);
        break;
    }
    default:
        break;
    }
}

struct RmdEventInboundTransaction : FromScheduler {
    bool do_command() override
    {
        constexpr const char* Operation = "virtual void RmdEventInboundTransaction::do_command()";
        dprintfx(Debug::Progress, "Receiving RM API event\n");
        const Ref<RmEvent> event = receiveRmEvent(*stream, Operation);
        if (!event)
            return false;
        // An event type that applyToJobs ignores still counts as received, and the command
        // succeeds.
        applyToJobs(*event, theResMgr().jobs);
        dprintfx(Debug::Progress, "%s: received event %s\n", Operation, event->name());
        return true;
    }
};

struct EventQueueDisabledInboundTransaction : FromScheduler {
    bool do_command() override
    {
        dprintfx(Debug::Trace, "@@@ EventQueueDisabledInboundTransaction transaction received from %s\n", peerName());
        SchedulerRegistration registration;
        if (!registration.routeFastPath(*stream))
            return failure("%s: unable to receive scheduler_registration data\n",
                           "virtual void EventQueueDisabledInboundTransaction::do_command()");
        theResMgr().schedulers.disableEventQueue(registration);
        return true;
    }
};

// Anybody who can be verified gets an answer; only an administrator gets more.
class RmRegistrationInboundTransaction : public InboundTransAction {
public:
    bool accepts(const Caller& sender) const override { return sender.isVerified(); }
    // A caller who is turned away here gets the same InvalidUser that carryOut gives for a user
    // name that does not hold.
    void validateFailure() override { send_ack(Answer::InvalidUser); }

    bool do_command() override
    {
        dprintfx(Debug::Progress, "Got register for events command\n");
        dprintfx(Debug::Trace, "@@@ RmRegistrationCmd\n");
        // An unreadable request is still answered, with Failed, but the command itself fails. A
        // refusal from carryOut is a normal outcome: the command succeeds once the answer is sent.
        const bool readable = receive();
        const Answer answer = readable ? carryOut() : Answer::Failed;
        const bool answered =
            send_ack(answer) || failure("Could not send ack after receiving registration data, errno=%d.\n", errno);
        // NotRegistered is passed on too, so a schedd that still holds a registration unknown here
        // is told to remove it. This does not depend on whether the acknowledgement got through.
        if (answer == Answer::Done || answer == Answer::NotRegistered)
            tellSchedds();
        return readable && answered;
    }

private:
    static constexpr const char* Operation = "virtual void RmRegistrationInboundTransaction::do_command()";

    bool receive()
    {
        // The parameters come before the registration in the request, so the order of the two
        // reads is fixed.
        if (!stream->get(_parms))
            return failure("Could not receive registration parms, errno=%d.\n", errno);
        return _registration.routeFastPath(*stream) ||
               failure("Could not receive registration data, errno=%d.\n", errno);
    }

    Answer carryOut()
    {
        const string user = visible(_parms.userName); // the caller's word, until it is checked
        const int uid = static_cast<int>(_parms.uid);
        // The name must be valid and also one that this caller may act as; the second test ties
        // the stated name to the caller. The tests use the name as received, and the visible form
        // is for the log.
        if (!_parms.namesValidUser() || !caller->mayActAs(_parms.userName)) {
            dprintfx(Debug::Always, "%s User %s(%d) is not valid on this host.\n", Operation, user.c_str(), uid);
            return Answer::InvalidUser;
        }
        if (!settings().isAdministrator(_parms.userName)) {
            dprintfx(Debug::Always, "%s User %s(%d) is not a Corvalle administrator.\n", Operation, user.c_str(), uid);
            return Answer::NotAdministrator;
        }
        if (!SchedulerRegistrations::canCarry(*_registration.key()))
            return refuseReservedId();
        // Held through either operation, until the answer is known.
        const BlockingScope waitingForTheFile;
        if (_parms.registration_op == RmRegistrationParms::REGISTER)
            return registerScheduler();
        // An operation that is neither of the two gives Failed, so no schedd hears of it.
        return _parms.registration_op == RmRegistrationParms::UNREGISTER ? unregisterScheduler() : Answer::Failed;
    }

    // The id that ends a list of registrations would cut short the spool file and the schedds' notices.
    Answer refuseReservedId() const
    {
        const bool registers = _parms.registration_op == RmRegistrationParms::REGISTER;
        dprintfx(Debug::Always, "%s Request to %s scheduler failed. Scheduler ID \"%s\" is reserved.\n", Operation,
                 registers ? "register" : "unregister", _registration.schedulerId.c_str());
        return Answer::Failed;
    }

    Answer registerScheduler()
    {
        // Whatever time and queue state the scheduler sent are overwritten. This comes before the
        // registration is added, so that both the table and the notices from tellSchedds get these
        // values.
        _registration.registrationTime = time(nullptr);
        _registration.queueEnabled = true;
        dprintfx(Debug::Progress, "Registering scheduler id=%s, hostname=%s, port=%d, registration_time=%ld\n",
                 _registration.schedulerId.c_str(), _registration.schedulerHostname.c_str(),
                 _registration.schedulerPort, _registration.registrationTime);
        const Answer answer = theResMgr().schedulers.addSchedulerRegistration(_registration);
        if (answer != Answer::Done)
            return answer;

        dprintfx(Debug::Progress, "%s Send QVR_ALL_MACHINES_EVENT.\n", Operation);
        // A new scheduler starts with a picture of all machines, queued only once its registration
        // has been accepted; a refused one gets no event.
        const Ref<AllMachinesRmEvent> event = makeRef<AllMachinesRmEvent>();
        event->schedulerId = _registration.schedulerId;
        for (QvMachine* const machine : QvMachine::all())
            event->data.addMachine(*machine);
        theResMgr().schedulers.queueEvent(event);
        return answer;
    }

    Answer unregisterScheduler() const
    {
        const Answer answer = theResMgr().schedulers.removeSchedulerRegistration(_registration.schedulerId);
        if (answer == Answer::NotRegistered)
            dprintfx(Debug::Always,
                     "%s Request to unregister scheduler failed. Scheduler ID \"%s\" is not registered.\n", Operation,
                     _registration.schedulerId.c_str());
        return answer;
    }

    void tellSchedds() const
    {
        // Other operation values end as Failed and do not get here, so anything but REGISTER means
        // removal.
        const SchedulerRegistrationAction action = _parms.registration_op == RmRegistrationParms::REGISTER
                                                       ? SCHEDULER_REGISTRATION_ADD
                                                       : SCHEDULER_REGISTRATION_REMOVE;
        for (ResMgrMachine* const schedd : ResMgrMachine::current()) {
            const MachineReadLock hold(*schedd);
            if (!schedd->has(QvMachine::Connected))
                continue;
            // Each schedd gets a transaction of its own, queued while its read lock is held, so
            // that Connected cannot be cleared between the test and the queueing. Schedds that are
            // not connected are passed over.
            const auto change = makeRef<SchedulerRegistrationOutboundTransaction>(action);
            change->addSchedulerRegistration(_registration);
            schedd->queueSchedd(change);
        }
    }

    RmRegistrationParms _parms;
    SchedulerRegistration _registration;
};

} // namespace

void addSchedulerRequests(CommandTable& commands)
{
    commands.add<RmRegistrationInboundTransaction>(RmRegisterCmd, "RegisterScheduler");
    commands.add<RmdEventInboundTransaction>(RmApiEventCmd, "RmApiEvent");
    commands.add<EventQueueDisabledInboundTransaction>(EventQueueDisabledCmd, "EventQueueDisabled");
}

} // namespace resmgr
