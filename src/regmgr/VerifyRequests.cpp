// When a batch of verification requests is due.
#include "regmgr/VerifyRequests.h"

namespace regmgr {
namespace {

// Gathers the startd hosts that ask for verification and releases them as one batch. add() fills a
// table, and a caller that asks regularly takes it once more than the threshold has passed since
// the last batch.
constexpr const char* VerifyLockName = "startd_verify_lock";

} // namespace

void VerifyRequests::add(const string& startd)
{
    dprintfx(Debug::Daemon, "%s: Adding startd host, %s, to list requesting verification.\n", __PRETTY_FUNCTION__,
             startd.c_str());
    const WriteLock hold(startd_verify_lock, VerifyLockName);
    if (!startd_hosts_to_verify)
        startd_hosts_to_verify = makeRef<HostTable>();
    startd_hosts_to_verify->add(startd);
}

Ref<HostTable> VerifyRequests::takeDueBatch(time_t now)
{
    const WriteLock hold(startd_verify_lock, VerifyLockName);
    // Leaves before the clock is touched, so the first wait begins only when a request is there.
    if (!startd_hosts_to_verify)
        return nullptr;
    if (last_startd_verification_time == Never) {
        dprintfx(Debug::Daemon,
                 "%s: Threshhold not met for forwarding startd verification requests to resource manager.\n",
                 __PRETTY_FUNCTION__);
        last_startd_verification_time = now;
    }
    // The difference must exceed the threshold of 4: when the clock starts at 100, a call at 104
    // gets nothing and one at 105 gets the batch.
    if (now - last_startd_verification_time <= Threshold)
        return nullptr;
    dprintfx(Debug::Daemon, "%s: Threshhold met for forwarding startd verification requests to resource manager.\n",
             __PRETTY_FUNCTION__);
    last_startd_verification_time = now;
    return std::move(startd_hosts_to_verify);
}

} // namespace regmgr
