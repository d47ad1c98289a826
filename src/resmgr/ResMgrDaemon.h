// The resource manager's process.
//
// Lock order: the control lock, the configuration lock, Queues, region_config_lock, then one machine's lock. Inside a
// machine's lock come only locks that are taken alone: a group's members (and its changed members, which the same lock
// guards), the scheduler registrations, the list of startds that came up, the RAS file.
#pragma once

#include "process/QvNetProcess.h"
#include "resmgr/JobKeySets.h"
#include "resmgr/MonitorMachines.h"
#include "resmgr/RegionManagers.h"
#include "resmgr/StartdForwarder.h"
#include "resmgr/StartdVerification.h"
#include "resmgr/StoredRegistrations.h"
#include "resmgr/Topology.h"
#include "resmgr/energy/EnergyManager.h"
#include "resmgr/jobs/JobTables.h"
#include "resmgr/power/PowerManager.h"

namespace resmgr {

class ResMgrDaemon final : public QvNetProcess {
public:
    ResMgrDaemon();

    const char* myName() const override { return "Corval_resource_mgr"; }
    void addStartdToVerify(const string& startd) override { verification.addStartdToVerify(startd); }
    [[noreturn]] void shutdown(int status) override;

    // The resource manager itself, as a receiver of the schedds' job events.
    SchedulerRegistration getMySchedulerRegistration() const;

    // Keeps a daemon's coming up or going down apart from a monitoring scan and from a reconfiguration.
    Semaphore Queues;
    const time_t resd_start_time = time(nullptr);

    rmdSchedulerRegistrationManager schedulers;
    JobKeySetManager keySets;
    RegionManagers regionManagers;
    StartdVerification verification;
    StartdForwarder forwarder;
    JobTables jobs;
    PowerManager power;
    EnergyManager energy;

private:
    void initialize(int argc, char** argv) override;
    void config() override;
    void init_params() override;
    void startThreads() override;
    void handleSighup() override;

    void init_resd();
    void prepareMachines();
    void reconfig();
    void takeDownRemovedAndFenced();

    Topology _topology;
    MonitorMachines _monitor;
};

// The one instance.
inline ResMgrDaemon& theResMgr()
{
    return static_cast<ResMgrDaemon&>(*QvNetProcess::theQvNetProcess);
}

// Holds Queues. The caller's name is for the trace lines.
class QueuesLock {
public:
    explicit QueuesLock(const char* caller, std::source_location place = std::source_location::current())
        : _name(formatted("Queues lock in %s", caller)), _hold(theResMgr().Queues, _name.c_str(), place)
    {}

private:
    const string _name;
    const WriteLock _hold;
};

} // namespace resmgr
