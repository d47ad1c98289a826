// The attributes of a registration, and sending registrations to a schedd.
#include "api/common/SchedulerRegistration.h"

#include "sdo/Attribute.h"

const AttributeTable& SchedulerRegistration::attributes() const
{
    using R = SchedulerRegistration;
    static const AttributeTable table = AttributeTable::of<R>({
        ATTRIBUTE(QV_VarSchedulerRegistration_scheduler_id, &R::schedulerId),
        ATTRIBUTE(QV_VarSchedulerRegistration_scheduler_hostname, &R::schedulerHostname),
        ATTRIBUTE(QV_VarSchedulerRegistration_scheduler_port, &R::schedulerPort),
        ATTRIBUTE(QV_VarSchedulerRegistration_registration_time, &R::registrationTime),
        ATTRIBUTE(QV_VarSchedulerRegistration_queue_enabled, &R::queueEnabled),
    });
    return table;
}

SchedulerRegistration* SchedulerRegistrations::find(const string& schedulerId) const
{
    for (SchedulerRegistration* const registration : *this)
        if (registration->schedulerId == schedulerId)
            return registration;
    return nullptr;
}

bool SchedulerRegistrations::erase(const string& schedulerId)
{
    SchedulerRegistration* const registration = find(schedulerId);
    return registration && delete_elem(registration);
}

const AttributeTable& RmRegistrationParms::attributes() const
{
    static const AttributeTable rows = AttributeTable::of<RmRegistrationParms>(
        {ATTRIBUTE(QV_VarRmRegistrationParmsOp, &RmRegistrationParms::registration_op)}, &table());
    return rows;
}

bool SchedulerRegistrationOutboundTransaction::do_command()
{
    if (!_scheduler_registrations.routeFastPath(*stream))
        dprintfx(Debug::Progress, "%s: unable to send the list of SchedulerRegistration objects\n",
                 __PRETTY_FUNCTION__);
    else if (!stream->put(_scheduler_registration_action))
        dprintfx(Debug::Progress, "%s: unable to send _scheduler_registration_action\n", __PRETTY_FUNCTION__);
    else if (!stream->endofrecord())
        dprintfx(Debug::Progress, "%s: unable to send endofrecord\n", __PRETTY_FUNCTION__);
    else
        return true;
    return false;
}
