// The events that travel between schedulers and the resource manager.
#pragma once

#include "cluster/QvMachine.h"
#include "job/Job.h"
#include "job/StateChange.h"

enum qvr_event_type : int {
    QVR_JOB_ADD_EVENT = 0,
    QVR_JOB_DELETE_EVENT = 1,
    QVR_JOB_STEP_STATE_CHANGE_EVENT = 2,
    QVR_MACHINE_CONFIG_EVENT = 3,
    QVR_MACHINE_UPDATE_EVENT = 4,
    QVR_MACHINE_DOWN_EVENT = 5,
    QVR_RESOURCE_MGR_UP_EVENT = 6,
    QVR_RESOURCE_MGR_DOWN_EVENT = 7,
    QVR_JOB_MGR_UP_EVENT = 8,
    QVR_JOB_MGR_DOWN_EVENT = 9,
    QVR_ALL_JOBS_EVENT = 10,
    QVR_ALL_MACHINES_EVENT = 11,
    QVR_JOB_STEP_UPDATE_EVENT = 12,
    QVR_JOB_ID_CHANGE_EVENT = 13,
    QVR_MACHINE_UPDATE_ADAPTER_EVENT = 14,
};

// On the wire: the scheduler id, then the data. It does not change once it is queued, so queues may share it.
class RmEvent : public Context {
public:
    // An empty event of the class that has this type tag; null for any other tag.
    static Ref<RmEvent> createNew(QV_Type type);

    virtual qvr_event_type eventType() const = 0;
    const char* name() const;
    QV_Type sub_type() const final;
    bool routeFastPath(QvStream& stream) final { return stream.route(schedulerId) && routeData(stream); }

    // The data of an event that is known to be of that class.
    template <class Event>
    auto& dataOf()
    {
        return static_cast<Event&>(*this).data;
    }

    string schedulerId; // the only one that is to get it; empty for all

private:
    virtual bool routeData(QvStream& stream) = 0;
};

template <qvr_event_type Type, class Data>
class RmEventOf final : public RmEvent {
public:
    RmEventOf() = default;
    explicit RmEventOf(Data given) : data(std::move(given)) {}

    qvr_event_type eventType() const override { return Type; }

    Data data;

private:
    bool routeData(QvStream& stream) override { return stream.route(data); }
};

struct NoEventData {
    bool route(QvStream&) { return true; }
};

// Machines are sent as they are when the event leaves, and arrive as records outside the receiver's table. Each is
// encoded into memory first, so that a slow scheduler never keeps one locked.
struct EventMachines {
    EventMachines() = default;
    EventMachines(QvMachine& machine) : machines{&machine} {}

    // The all-machines event takes its machines one by one; their references carry the name of this operation.
    void addMachine(QvMachine& machine);
    bool route(QvStream& stream);

    std::vector<Ref<QvMachine>> machines;
};

struct qvr_jobid_change_event_data {
    string old_job_id;
    string new_job_id;
    string new_job_mgr;
    Vector<string> oldSteplist;
    Vector<string> newSteplist;

    bool route(QvStream& stream)
    {
        return stream.routeAll(old_job_id, new_job_id, new_job_mgr, oldSteplist, newSteplist);
    }
};

// A text is a job's id or a machine's name. A job or step that arrives may be null.
using AddJobRmEvent = RmEventOf<QVR_JOB_ADD_EVENT, Ref<Job>>;
using DeleteJobRmEvent = RmEventOf<QVR_JOB_DELETE_EVENT, string>;
using JobStateChangeRmEvent = RmEventOf<QVR_JOB_STEP_STATE_CHANGE_EVENT, qvr_state_change_event_data>;
using MachineConfigRmEvent = RmEventOf<QVR_MACHINE_CONFIG_EVENT, EventMachines>;
using MachineUpdateRmEvent = RmEventOf<QVR_MACHINE_UPDATE_EVENT, EventMachines>;
using MachineDownRmEvent = RmEventOf<QVR_MACHINE_DOWN_EVENT, string>;
using ResourceManagerUpRmEvent = RmEventOf<QVR_RESOURCE_MGR_UP_EVENT, NoEventData>;
using ResourceManagerDownRmEvent = RmEventOf<QVR_RESOURCE_MGR_DOWN_EVENT, NoEventData>;
using JobMgrUpRmEvent = RmEventOf<QVR_JOB_MGR_UP_EVENT, string>;
using JobMgrDownRmEvent = RmEventOf<QVR_JOB_MGR_DOWN_EVENT, string>;
using AllJobsRmEvent = RmEventOf<QVR_ALL_JOBS_EVENT, std::vector<Ref<Job>>>;
using AllMachinesRmEvent = RmEventOf<QVR_ALL_MACHINES_EVENT, EventMachines>;
using UpdateStepRmEvent = RmEventOf<QVR_JOB_STEP_UPDATE_EVENT, Ref<Step>>;
using JobIdChangedRmEvent = RmEventOf<QVR_JOB_ID_CHANGE_EVENT, qvr_jobid_change_event_data>;
using MachineUpdateAdapterRmEvent = RmEventOf<QVR_MACHINE_UPDATE_ADAPTER_EVENT, EventMachines>;

// The request RmApiEventCmd, in either direction: the event's type tag and the event, answered with 0.
class RmEventOutboundTransaction : public Concurrent<OutboundTransAction> {
public:
    explicit RmEventOutboundTransaction(Ref<RmEvent> event, int retries = RetryForEver)
        : Concurrent(RmApiEventCmd, retries), _event(std::move(event))
    {}

    bool do_command() override;

private:
    const Ref<RmEvent> _event;
};

// Reads that request and acknowledges it. Null, and logged under the caller's name, when either fails.
Ref<RmEvent> receiveRmEvent(QvStream& stream, const char* caller);
