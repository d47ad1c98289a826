// Sending a manager's changed machines to the next manager up.
#pragma once

#include "fwork/TransAction.h"

// Marks every machine changed, so that the next forwarding carries them all.
void refreshStartdInfo();

// A forwarded startd record of all groups. It is built when it is sent, so one that waits makes a second needless,
// and a receiver that is down costs no memory. After a failure it is tried again, with every machine.
class SendStartdInfoOutboundTransaction : public Concurrent<OutboundTransAction> {
public:
    // The oldest receiver that understands a forwarded record.
    static constexpr int FirstVersion = 220;

    // Null while another one waits.
    static Ref<OutboundTransAction> unlessWaiting();
    ~SendStartdInfoOutboundTransaction() override { stopWaiting(); }

    bool do_command() override;
    _reinit_rc reInit() override;

private:
    SendStartdInfoOutboundTransaction() : Concurrent(ForwardStartdInfoTransaction) {}

    void stopWaiting();

    bool _isTheWaitingOne = true;
};

// Writes a forwarded record as the body of a request, and logs what fails.
bool sendForwardedRecord(QvStream& stream, const datum& record);
