// A scheduler's registration for events, and the requests that carry one.
#pragma once

#include "fwork/CmdParms.h"
#include "sdo/ContextList.h"

enum : QV_Specification {
    QV_VarSchedulerRegistration_scheduler_id = 141001,
    QV_VarSchedulerRegistration_scheduler_hostname = 141002,
    QV_VarSchedulerRegistration_scheduler_port = 141003,
    QV_VarSchedulerRegistration_registration_time = 141004,
    QV_VarSchedulerRegistration_queue_enabled = 141005,
    QV_VarRmRegistrationParmsOp = 144001,
};

// Where a scheduler listens for events. Whoever holds it guards it; what leaves a manager is a copy.
class SchedulerRegistration : public Context {
public:
    QV_Type sub_type() const override { return QV_SchedulerRegistrationType; }
    const AttributeTable& attributes() const override;
    Ref<Element> key() const override { return allocate_string(schedulerId); }
    bool matches(const Element& key) const override { return key.text() == schedulerId; }

    Ref<SchedulerRegistration> copy() const { return makeRef<SchedulerRegistration>(*this); }

    string schedulerId;
    string schedulerHostname;
    int schedulerPort = 0;
    time_t registrationTime = 0;
    bool queueEnabled = true;
};

// Registrations as they are stored and sent.
struct SchedulerRegistrations : ContextList<SchedulerRegistration> {
    SchedulerRegistrations()
    {
        notOwner();
        donotLocate();
    }

    SchedulerRegistration* find(const string& schedulerId) const;
    // False when there is none of that id.
    bool erase(const string& schedulerId);
};

// Opens a request to register or unregister; the registration follows.
class RmRegistrationParms : public CmdParms {
public:
    enum Operation : int { REGISTER = 0, UNREGISTER = 1 };
    // The reply.
    enum Answer : int { Failed = -1, Done = 0, InvalidUser = 1, NotAdministrator = 2, NotRegistered = 3 };

    QV_Type sub_type() const override { return QV_RmRegistrationParmsType; }
    const AttributeTable& attributes() const override;

    Operation registration_op = REGISTER;
};

// What a schedd is to do with the registrations that it is sent.
enum SchedulerRegistrationAction : int {
    SCHEDULER_REGISTRATION_REPLACE = 0,
    SCHEDULER_REGISTRATION_ADD = 1,
    SCHEDULER_REGISTRATION_REMOVE = 2,
};

// Tells a schedd to whom it sends its job events.
class SchedulerRegistrationOutboundTransaction : public Concurrent<OutboundTransAction> {
public:
    explicit SchedulerRegistrationOutboundTransaction(SchedulerRegistrationAction action)
        : Concurrent(SchedulerRegistrationCmd), _scheduler_registration_action(action)
    {}

    void addSchedulerRegistration(const SchedulerRegistration& registration)
    {
        _scheduler_registrations.insert_last(registration.copy());
    }
    bool do_command() override;

private:
    SchedulerRegistrations _scheduler_registrations;
    SchedulerRegistrationAction _scheduler_registration_action;
};
