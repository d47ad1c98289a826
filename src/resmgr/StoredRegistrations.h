// Scheduler registrations that outlive the daemon.
#pragma once

#include "api/common/SchedulerRegistrationManager.h"

namespace resmgr {

// Keeps them in the spool file "scheduler_registrations", which several resource managers may share: every change
// rereads it first. These operations may wait seconds for the file's lock; events flow meanwhile.
class rmdSchedulerRegistrationManager : public SchedulerRegistrationManager {
public:
    using Answer = RmRegistrationParms::Answer;

    void loadSchedulerRegistrations(const string& spoolDirectory);
    // Replaces a registration of the same id.
    Answer addSchedulerRegistration(const SchedulerRegistration& registration);
    Answer removeSchedulerRegistration(const string& schedulerId);

private:
    // The edit answers whether it has changed the list. One that cannot be saved has no effect.
    Answer change(const char* operation, const std::function<bool(SchedulerRegistrations&)>& edit);

    Semaphore _fileLock;
    string _spool_directory = "/tmp/spool";
};

} // namespace resmgr
