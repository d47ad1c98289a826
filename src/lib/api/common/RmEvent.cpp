// The table of event classes, and sending and receiving an event.
#include "api/common/RmEvent.h"

#include "cluster/Reports.h"

namespace {

constexpr int Acknowledged = 0;

struct EventClass {
    QV_Type tag;
    const char* name;
    RmEvent* (*make)();
};

template <class Event>
RmEvent* make()
{
    return new Event();
}

// By event type.
constexpr EventClass EventClasses[] = {
    {QV_ResourceManagerAddJobEventType, "QVR_JOB_ADD_EVENT", make<AddJobRmEvent>},
    {QV_ResourceManagerDeleteJobEventType, "QVR_JOB_DELETE_EVENT", make<DeleteJobRmEvent>},
    {QV_ResourceManagerJobStateChangeEventType, "QVR_JOB_STEP_STATE_CHANGE_EVENT", make<JobStateChangeRmEvent>},
    {QV_ResourceManagerMachineConfigEventType, "QVR_MACHINE_CONFIG_EVENT", make<MachineConfigRmEvent>},
    {QV_ResourceManagerMachineUpdateEventType, "QVR_MACHINE_UPDATE_EVENT", make<MachineUpdateRmEvent>},
    {QV_ResourceManagerMachineDownEventType, "QVR_MACHINE_DOWN_EVENT", make<MachineDownRmEvent>},
    {QV_ResourceManagerUpEventType, "QVR_RESOURCE_MGR_UP_EVENT", make<ResourceManagerUpRmEvent>},
    {QV_ResourceManagerDownEventType, "QVR_RESOURCE_MGR_DOWN_EVENT", make<ResourceManagerDownRmEvent>},
    {QV_ResourceManagerJobMgrUpEventType, "QVR_JOB_MGR_UP_EVENT", make<JobMgrUpRmEvent>},
    {QV_ResourceManagerJobMgrDownEventType, "QVR_JOB_MGR_DOWN_EVENT", make<JobMgrDownRmEvent>},
    {QV_ResourceManagerAllJobsEventType, "QVR_ALL_JOBS_EVENT", make<AllJobsRmEvent>},
    {QV_ResourceManagerAllMachinesEventType, "QVR_ALL_MACHINES_EVENT", make<AllMachinesRmEvent>},
    {QV_ResourceManagerUpdateStepEventType, "QVR_JOB_STEP_UPDATE_EVENT", make<UpdateStepRmEvent>},
    {QV_ResourceManagerJobIdChangeEventType, "QVR_JOB_ID_CHANGE_EVENT", make<JobIdChangedRmEvent>},
    {QV_ResourceManagerUpdateAdapterEventType, "QVR_MACHINE_UPDATE_ADAPTER_EVENT", make<MachineUpdateAdapterRmEvent>},
};

constexpr RouteFlag ToScheduler{QV_XactResd, QV_XactAPI, RmApiEventCmd};

bool encodeMachine(QvStream& stream, const QvMachine& machine)
{
    datum record;
    MachineReadLock hold(machine);
    const bool encoded = ReportStream(record, ToScheduler).sendRecord(machine);
    hold.release();
    return encoded && stream.put(record);
}

Ref<QvMachine> decodeMachine(QvStream& stream)
{
    datum record;
    const Ref<QvMachine> machine = makeRef<QvMachine>();
    return stream.get(record) && ReportStream(record, ToScheduler).get(*machine) ? machine : nullptr;
}

} // namespace

Ref<RmEvent> RmEvent::createNew(QV_Type type)
{
    for (const EventClass& eventClass : EventClasses)
        if (eventClass.tag == type)
            return eventClass.make();
    return nullptr;
}

const char* RmEvent::name() const
{
    return EventClasses[eventType()].name;
}

QV_Type RmEvent::sub_type() const
{
    return EventClasses[eventType()].tag;
}

void EventMachines::addMachine(QvMachine& machine)
{
    machines.emplace_back(&machine, "void AllMachinesRmEvent::addMachine(QvMachine*)");
}

bool EventMachines::route(QvStream& stream)
{
    int count = static_cast<int>(machines.size());
    if (!stream.route(count))
        return false;
    for (int index = 0; index < count; ++index)
        if (!(stream.encoding() ? encodeMachine(stream, *machines[index])
                                : machines.emplace_back(decodeMachine(stream)) != nullptr))
            return false;
    return true;
}

bool RmEventOutboundTransaction::do_command()
{
    int ack = 0;
    return stream->put(_event->sub_type()) && _event->routeFastPath(*stream) && stream->endofrecord() &&
           receive_ack(ack);
}

Ref<RmEvent> receiveRmEvent(QvStream& stream, const char* caller)
{
    QV_Type type = QV_NullType;
    if (!stream.get(type)) {
        dprintfx(Debug::Always, "%s: unable to receive event type\n", caller);
        return nullptr;
    }
    Ref<RmEvent> event = RmEvent::createNew(type);
    if (!event || !event->routeFastPath(stream)) {
        dprintfx(Debug::Always, "%s: unable to receive event data\n", caller);
        return nullptr;
    }
    if (!stream.sendRecord(Acknowledged)) {
        dprintfx(Debug::Progress, "%s: unable to send the ack for the resource manager event data\n", caller);
        return nullptr;
    }
    return event;
}
