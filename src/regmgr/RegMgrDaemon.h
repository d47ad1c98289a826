// The region manager: watches the execution daemons and adapters of one region for the resource manager.
#pragma once

#include "process/QvNetProcess.h"
#include "regmgr/HeartbeatMonitor.h"
#include "regmgr/RegionEnergy.h"
#include "regmgr/StartdMonitor.h"

namespace regmgr {

// Lock order: the configuration lock, a machine, the own machine, the adapter status tree, then the subnet table or
// the energy lock, or the heartbeat socket's lock and then the tree's list of watched addresses. Under any other lock
// of this program nothing more is taken.
class RegMgrDaemon final : public QvNetProcess {
public:
    static inline RegMgrDaemon* theRegMgr = nullptr;

    RegMgrDaemon();

    const char* myName() const override { return "Corval_region_mgr"; }
    void addStartdToVerify(const string& startd) override { startds.addStartdToVerify(startd); }
    [[noreturn]] void shutdown(int status) override;

    // For a resource manager that does not know this daemon: it is told, and every adapter is reported anew.
    void registerAgain();

    RegionEnergy energy;
    StartdMonitor startds;
    HeartbeatMonitor heartbeats{energy, startds};

private:
    void initialize(int argc, char** argv) override;
    void config() override;
    void init_params() override;
    void startThreads() override;
    void handleSighup() override;
    void handleSigusr2() override;

    void handleOpenReturn(bool opened);
    bool openUnixListener();
    void announce();
    void updateRegionInfo();
    void printConfig() const;

    ListenInfo _unixListener{commands};
    Ref<OutboundTransAction> _lastRegionInfo; // the timer's
    IntervalTimer update_timer{[this] { updateRegionInfo(); }};
};

inline RegMgrDaemon& theRegMgr()
{
    return *RegMgrDaemon::theRegMgr;
}

// The region that this daemon manages: that of its own machine. The caller holds the configuration lock.
inline const string& ownRegion()
{
    return QvMachine::local().getMyRegion();
}

} // namespace regmgr
