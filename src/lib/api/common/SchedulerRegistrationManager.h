// The registered schedulers, and the delivery of events to them.
#pragma once

#include "api/common/RmEvent.h"
#include "api/common/SchedulerRegistration.h"
#include "fwork/MachineQueue.h"

// Every operation takes the manager's lock, and neither blocks nor encodes, so it may run under a machine's lock.
class SchedulerRegistrationManager {
public:
    // A scheduler for which more events wait is treated as one that has lost contact.
    static constexpr size_t MostWaitingEvents = 200'000;

    // Takes copies. Events that wait for a scheduler which stays at its address are kept.
    void replaceSchedulerRegistrations(const SchedulerRegistrations& registrations);
    // Copies, in the order of registration.
    SchedulerRegistrations getSchedulerRegistrations() const;

    // Sends the event later, in order, to every scheduler whose queue is enabled, or to the one that it names.
    void queueEvent(const Ref<RmEvent>& event);
    // The scheduler has missed events. It is told to start afresh, and gets no others until it registers again.
    // A notice about an earlier registration changes nothing.
    void disableEventQueue(const SchedulerRegistration& notice);

private:
    struct Scheduler {
        Ref<SchedulerRegistration> registration;
        Ref<MachineQueue> queue;
    };

    Ref<MachineQueue> takeQueueFor(const SchedulerRegistration& registration);
    static void reestablishContact(Scheduler& scheduler);

    mutable Semaphore _lock;
    std::vector<Scheduler> _schedulers;
};
