// Which daemons run on this machine.
#pragma once

#include "fwork/TransAction.h"
#include "master/DaemonProcess.h"

#include <array>
#include <bitset>

namespace master {

using DaemonSet = std::bitset<MAX_DAEMON_COUNT>;

// Those that the configuration puts here: of the managers, only where this machine is the primary.
DaemonSet runnableDaemons();
bool validateRunnableDaemons();

// Nothing is started once the shutdown has begun. Callers that start a daemon hold the configuration lock.
class DaemonSlots {
public:
    // Starts, reconfigures or stops each daemon. False when one that should run cannot.
    bool startStopReconfig(DaemonSet runnable);
    // Reconfigures a daemon that runs already.
    bool start(daemon_index index);
    void stop(daemon_index index);
    void terminateDaemons();
    // Waits for the processes of the stopped daemons, for a limited time.
    void awaitTerminated();

    bool runs(daemon_index index) const;
    void sendSigToDaemons(int signal) const;
    void decrementRestartCounts() const;
    // Queues a new request to each of these daemons that runs here.
    void send(std::initializer_list<daemon_index> receivers,
              const std::function<Ref<OutboundTransAction>()>& request) const;

private:
    using Slots = std::array<Ref<DaemonProcess>, MAX_DAEMON_COUNT>;

    mutable Semaphore daemon_list_lock;
    Slots daemon_processes;
    Slots _stopped; // the last of each slot, which may still be ending
};

} // namespace master
