// One queue of events for each registered scheduler.
#include "api/common/SchedulerRegistrationManager.h"

#include <algorithm>

namespace {

constexpr const char* LockLabel = "scheduler_registrations";
constexpr const char* DisablingOperation = "EventQueueDisabledInboundTransaction::do_command()";

Ref<OutboundTransAction> deliveryOf(const Ref<RmEvent>& event)
{
    return makeRef<RmEventOutboundTransaction>(event);
}

} // namespace

// The old list stays in place while the new one is built, because takeQueueFor moves queues out of
// it. Each scheduler's queueEnabled comes from the new registration, which is how a disabled queue
// opens again.
void SchedulerRegistrationManager::replaceSchedulerRegistrations(const SchedulerRegistrations& registrations)
{
    const WriteLock hold(_lock, LockLabel);
    std::vector<Scheduler> schedulers;
    for (const SchedulerRegistration* const registration : registrations)
        schedulers.push_back({registration->copy(), takeQueueFor(*registration)});
    // A queue still in the old list belongs to a scheduler that has gone or changed its address,
    // so its events are dropped. The null test passes over entries whose queue was taken.
    for (const Scheduler& gone : std::exchange(_schedulers, std::move(schedulers)))
        if (gone.queue)
            gone.queue->purge();
}

// The caller holds the write lock. Id, host and port must all agree: a scheduler that moves from
// port 5000 to 5001 gets a fresh queue, and the old one is purged by the caller.
Ref<MachineQueue> SchedulerRegistrationManager::takeQueueFor(const SchedulerRegistration& wanted)
{
    // Testing the queue first matters for duplicates: of two equal registrations, the first takes
    // the old queue and the second gets a new one.
    for (auto& [known, queue] : _schedulers)
        if (queue && known->schedulerId == wanted.schedulerId && known->schedulerHostname == wanted.schedulerHostname &&
            known->schedulerPort == wanted.schedulerPort) {
            queue->redirect(wanted.schedulerHostname); // ends a pause: the scheduler may just have come back
            return std::move(queue);
        }
    return makeRef<MachineQueue>(Destination::onPort(QV_XactAPI, wanted.schedulerHostname, wanted.schedulerPort));
}

SchedulerRegistrations SchedulerRegistrationManager::getSchedulerRegistrations() const
{
    const ReadLock hold(_lock, LockLabel);
    SchedulerRegistrations copies;
    for (const Scheduler& scheduler : _schedulers)
        copies.insert_last(scheduler.registration->copy());
    return copies;
}

// Needs the write lock, since a full queue changes the registration. An event without a scheduler
// id goes to each enabled queue.
void SchedulerRegistrationManager::queueEvent(const Ref<RmEvent>& event)
{
    const WriteLock hold(_lock, LockLabel);
    for (Scheduler& scheduler : _schedulers) {
        const SchedulerRegistration& registration = *scheduler.registration;
        if (!registration.queueEnabled ||
            (!event->schedulerId.empty() && event->schedulerId != registration.schedulerId))
            continue;
        // With 199,999 waiting, the event becomes the 200,000th. The next one finds the queue full
        // and is dropped along with all that wait, leaving only the message that
        // reestablishContact adds.
        if (scheduler.queue->size() < MostWaitingEvents) {
            scheduler.queue->enqueue(deliveryOf(event));
            continue;
        }
        dprintfx(Debug::Always, "Scheduler %s on %s takes no events. Its event queue has been disabled.\n",
                 registration.schedulerId.c_str(), registration.schedulerHostname.c_str());
        scheduler.queue->purge();
        reestablishContact(scheduler);
    }
}

void SchedulerRegistrationManager::disableEventQueue(const SchedulerRegistration& notice)
{
    const WriteLock hold(_lock, LockLabel);
    const auto scheduler = std::ranges::find(_schedulers, notice.schedulerId,
                                             [](const Scheduler& one) { return one.registration->schedulerId; });
    if (scheduler == _schedulers.end()) {
        // A notice without an id is ignored silently; an unknown id is logged.
        if (!notice.schedulerId.empty())
            dprintfx(Debug::Always,
                     "ERROR: %s: Scheduler registration \"%s\" is not found in RMD. Possibly, RMD spool is not on "
                     "NFS.\n",
                     DisablingOperation, notice.schedulerId.c_str());
        return;
    }
    const SchedulerRegistration& stored = *scheduler->registration;
    // If the stored time is 1000, a notice of 990 is stale and one of 1000 counts. The second test
    // keeps a repeated notice from queueing another message.
    if (notice.registrationTime < stored.registrationTime || !stored.queueEnabled)
        return;
    dprintfx(Debug::Always, "%s: Starting ResourceMananagerUpRmEvent to re-establish contact.\n", DisablingOperation);
    reestablishContact(*scheduler);
    dprintfx(Debug::Always, "%s: Event queue for scheduler %s on %s has been disabled.\n", DisablingOperation,
             stored.schedulerId.c_str(), stored.schedulerHostname.c_str());
}

// The caller holds the write lock. The message goes straight into this one queue, past the limit
// and the enabled test of queueEvent, and behind whatever still waits there.
void SchedulerRegistrationManager::reestablishContact(Scheduler& scheduler)
{
    const Ref<RmEvent> up = makeRef<ResourceManagerUpRmEvent>();
    up->schedulerId = scheduler.registration->schedulerId;
    scheduler.queue->enqueue(deliveryOf(up));
    scheduler.registration->queueEnabled = false;
}
