// Stands in for a scheduler that takes the resource manager's events.
//
//     Corval_scheduler -f                             listens, and writes down each event's type and subject
//     Corval_scheduler register|unregister ID [USER]  prints the answer; USER is stated in place of the real one
//     Corval_scheduler disable ID                     reports that the scheduler has missed events
#include "api/common/RmEvent.h"
#include "api/common/SchedulerRegistration.h"
#include "process/ApiProcess.h"
#include "standins/common/StandIn.h"
#include "util/UserId.h"

namespace standin {

namespace {

constexpr int EventPort = 9700;

template <class Event>
Strings statesIn(RmEvent& event)
{
    Strings states;
    for (const Ref<QvMachine>& machine : event.dataOf<Event>().machines)
        states.push_back(machine->name + '=' + machine->startd.state);
    return states;
}

Strings subjectOf(RmEvent& event)
{
    switch (event.eventType()) {
    case QVR_MACHINE_CONFIG_EVENT:
        return statesIn<MachineConfigRmEvent>(event);
    case QVR_MACHINE_UPDATE_EVENT:
        return statesIn<MachineUpdateRmEvent>(event);
    case QVR_MACHINE_UPDATE_ADAPTER_EVENT:
        return statesIn<MachineUpdateAdapterRmEvent>(event);
    case QVR_ALL_MACHINES_EVENT:
        return statesIn<AllMachinesRmEvent>(event);
    case QVR_MACHINE_DOWN_EVENT:
        return {event.dataOf<MachineDownRmEvent>()};
    case QVR_JOB_MGR_UP_EVENT:
        return {event.dataOf<JobMgrUpRmEvent>()};
    case QVR_JOB_MGR_DOWN_EVENT:
        return {event.dataOf<JobMgrDownRmEvent>()};
    default:
        return {};
    }
}

class Scheduler : public StandIn {
public:
    Scheduler() : StandIn("scheduler", QV_XactAPI, &Settings::schedd, nullptr) {}

private:
    string form_logfilename() const override { return settings().logDirectory + "/SchedulerLog"; }

    void setUp() override
    {
        serves(RmApiEventCmd, [](const Incoming& request) {
            const Ref<RmEvent> event = receiveRmEvent(request.stream, "Corval_scheduler");
            return event && request.record(event->eventType(), subjectOf(*event));
        });
    }

    void started() override
    {
        if (!openStreamListener(streamListener, EventPort))
            exitNow(1);
    }
};

bool askToRegister(QvStream& stream, const Strings& words, SchedulerRegistration& registration)
{
    RmRegistrationParms parms;
    parms.registration_op = words[0] == "register" ? RmRegistrationParms::REGISTER : RmRegistrationParms::UNREGISTER;
    parms.nameRealUser();
    if (words.size() > 2) {
        parms.userName = words[2];
        parms.uid = getpwnam_qv(words[2]).value_or(Account()).uid;
    }
    int answer = 0;
    return stream.put(parms) && registration.routeFastPath(stream) && stream.endofrecord() &&
           stream.receiveRecord(answer) && printf("%d\n", answer) > 0;
}

bool ask(const Strings& words)
{
    ApiProcess::create();
    SchedulerRegistration registration;
    registration.schedulerId = wordAt(words, 1);
    registration.schedulerHostname = localHostName();
    registration.schedulerPort = EventPort;
    registration.registrationTime = time(nullptr);
    for (const string& manager : likelyManagers(ManagerRole::Resource, settings().resourceManagers)) {
        Channel channel(Destination::resourceManager(manager));
        if (channel && words[0] == "disable")
            return channel.call(EventQueueDisabledCmd, [&](QvStream& stream) {
                return registration.routeFastPath(stream) && stream.endofrecord();
            });
        if (channel)
            return channel.call(RmRegisterCmd,
                                [&](QvStream& stream) { return askToRegister(stream, words, registration); });
    }
    return false;
}

} // namespace

} // namespace standin

int main(int argc, char** argv)
try {
    if (argc < 2 || argv[1][0] == '-')
        (new standin::Scheduler)->main(argc, argv);
    return standin::ask({argv + 1, argv + argc}) ? 0 : 1;
} catch (const QvError& error) {
    fputs(error.explain().c_str(), stderr);
    return 1;
}
