// Relaying startd verification: requests go up to the schedds, the central manager's orders down to the startds.
#pragma once

#include "cluster/QvRegion.h"

namespace resmgr {

// Collects the requests, and forwards them in batches. Any thread may use it.
class StartdVerification {
public:
    void addStartdToVerify(const string& startd);
    void addStartdListToVerify(const HostTable& startds, const string& regionName);
    // Called at every forwarding tick.
    void forwardStartdVerificationRequests(time_t now);

private:
    // The startds that have asked by themselves; null unless a batch is due.
    Ref<HostTable> takeDueBatch(time_t now);

    Semaphore startd_verify_lock;
    Ref<HostTable> startd_hosts_to_verify;
    int verify_requests_from_regmgrs = 0;
    time_t last_startd_verification_time = -1;
};

// Each hands a region's share of the order to its manager or, failing that, to the startds themselves.
void processVerifyStartds(const Ref<HostTable>& startds);
void processConfirmDrainStartds(const Ref<HostTable>& startds);

} // namespace resmgr
