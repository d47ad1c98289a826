// Reporting changes of heartbeat status to the central manager and the resource manager.
#pragma once

#include "regmgr/AdapterStatusTree.h"
#include "thread/Event.h"

#include <map>

namespace regmgr {

// Each manager has one report under way at most. Machines that change meanwhile go into the next one, so a manager
// that is away costs no more than the region's size.
class StatusReporter {
public:
    bool startSendAdapterStatusThread();
    // Any thread may call it.
    void report(const std::vector<StatusChange>& changes);

private:
    class SendHeartbeatStatus;

    struct Manager {
        const QV_RouteDaemon daemon;
        const char* const title;
        std::map<string, QvMachine*> unreported = {}; // by name; the send thread's
        std::atomic<bool> reportUnderWay = false;
        std::atomic<bool> moreIsWaiting = false;
    };

    [[noreturn]] void sendAdapterStatus();
    std::vector<StatusChange> takeChanges();
    void sendTo(Manager& manager, const std::vector<StatusChange>& changes);
    void checkOwnInterfaces();

    Semaphore statusChangeQueueLock;
    std::vector<StatusChange> statusChangeQueue;
    Event statusChangeEvent;
    Manager _managers[2] = {{QV_XactCM, "central manager"}, {QV_XactResd, "resource manager"}};

    // The send thread's.
    time_t local_down_adapters_check = 0;
    Strings local_down_adapters; // the own interfaces that have been mailed about
};

} // namespace regmgr
