// The sending side of the control request.
#pragma once

#include "fwork/Channel.h"
#include "fwork/CmdParms.h"

// Its operations block, and need the settings in force.
class ControlCommand {
public:
    enum Outcome { Accepted = 0, Failed = -1, NotPermitted = -3 };

    // Names the real user in the request.
    explicit ControlCommand(Ref<CtlParms> parms);
    explicit ControlCommand(CtlType request);

    // For work that root does on the cluster's behalf: unless it is on the list itself, it asks in the name of the
    // first administrator, as only root may.
    void speakForAdministrator(const Strings& administrators);

    // Whether every class of the request has a stanza or runs on one of the hosts; no hosts means any machine.
    // Prints those that do not. Throws QvError.
    bool verifyClasses(const Strings& hosts) const;

    Outcome sendTransaction(const Destination& destination) const;
    // To the masters that run on these hosts, without waiting for each silent host in turn. Gives the hosts whose
    // master was reached and did not accept.
    Strings broadcast(const Strings& hosts) const;

private:
    Outcome converse(Channel& channel) const;
    void broadcastBatch(const string* first, const string* last, Strings& unwilling) const;

    const Ref<CtlParms> ctlParms;
};
