// Asking for the range of job keys, and writing down registrations and versions.
#include "standins/schedd/Reset.h"

#include "api/common/SchedulerRegistration.h"

namespace standin {

namespace {

// Waits for a resource manager that cannot be reached, and takes no for an answer.
class ResetRequest : public Concurrent<OutboundTransAction> {
public:
    explicit ResetRequest(StandIn& schedd) : Concurrent(ScheddResetCmd), _schedd(schedd) {}

    bool do_command() override
    {
        _asked = true;
        int firstKey = 0;
        const bool answered = stream->endofrecord() && receive_ack(firstKey);
        _schedd.writeDown("reset: " + (answered ? string(firstKey) : "refused"));
        return answered;
    }
    _reinit_rc reInit() override { return _asked ? DEQUEUE : RETRY; }

private:
    StandIn& _schedd;
    bool _asked = false;
};

bool takeRegistrations(JobQueue& queue, const Incoming& request)
{
    SchedulerRegistrations registrations;
    int action = 0;
    if (!registrations.routeFastPath(request.stream) || !request.stream.receiveRecord(action))
        return false;
    // A resource manager that has restarted where it was may be heard of in no other way.
    if (action == SCHEDULER_REGISTRATION_REPLACE)
        queue.reportAll();
    Strings schedulers;
    for (const SchedulerRegistration* const one : registrations)
        schedulers.push_back(one->schedulerId + '@' + one->schedulerHostname + ':' + one->schedulerPort);
    return request.record(action, schedulers);
}

} // namespace

void reset(StandIn& schedd)
{
    schedd.queueResourceManager(makeRef<ResetRequest>(schedd));
}

void takeRegistrationsAndVersions(StandIn& schedd, JobQueue& queue)
{
    schedd.serves(SchedulerRegistrationCmd, std::bind_front(takeRegistrations, std::ref(queue)));
    schedd.records<Vector<string>, Vector<int>>(ForwardStartdInfoTransaction);
}

} // namespace standin
