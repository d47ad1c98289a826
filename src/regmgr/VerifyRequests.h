// Collecting verification requests into batches for the resource manager.
#pragma once

#include "fwork/Verification.h"
#include "thread/Semaphore.h"

namespace regmgr {

// The startds that ask for verification. Any thread may call it.
class VerifyRequests {
public:
    void add(const string& startd);
    // The batch that is due, if any. The first one after the start waits a whole threshold.
    Ref<HostTable> takeDueBatch(time_t now);

private:
    static constexpr time_t Never = -1;
    static constexpr time_t Threshold = 4;

    Semaphore startd_verify_lock;
    Ref<HostTable> startd_hosts_to_verify;
    time_t last_startd_verification_time = Never;
};

} // namespace regmgr
