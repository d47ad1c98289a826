// Receiving an order to verify a set of startds, or to confirm that they are drained.
#pragma once

#include "fwork/Verification.h"

// Serves VerifyStartdCmd and ConfirmStartdDrainCmd. Each order is carried out on a thread of its own, which holds
// the configuration lock for reading.
class StartdOrderInboundTransaction : public Concurrent<InboundTransAction> {
public:
    using Worker = void (*)(const Ref<HostTable>& startds);

    // What differs from daemon to daemon. The names are for the log.
    struct Receiver {
        const char* daemon;
        const char* sender;
        Worker processVerifyStartds;
        Worker processConfirmDrainStartds;
    };

    bool do_command() final;

protected:
    explicit StartdOrderInboundTransaction(const Receiver& receiver) : _receiver(receiver) {}

private:
    void startWorker(const Ref<HostTable>& startds) const;

    const Receiver _receiver;
};
