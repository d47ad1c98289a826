// Fetching the machines' history files into one.
#pragma once

#include "fwork/Channel.h"

namespace qvracctmrg {

class AcctMrgCommand {
public:
    enum Outcome {
        Transferred = 1,
        NotConnected = 0,
        NotSent = -1,
        NoSpace = -2,
        EmptyHistory = -3,
        NoHistory = -4,
        NotReceived = -5,
        NotPermitted = -6,
    };

    // Names the global file after the current time. It is made when there is something to put into it.
    AcctMrgCommand(const string& directory, bool reservation);

    // Appends the history of that host's scheduler daemon: all of it, or nothing.
    Outcome sendTransaction(const string& host);

    const string historyFile;
    long bytesXfer = 0; // from the last host

private:
    Outcome converse(QvStream& stream);
    Outcome append(QvStream& stream, long size);
    Outcome receiveInto(FileDesc& file, QvStream& stream, long size);
    Outcome failedToWrite() const;

    const bool _reservation;
};

} // namespace qvracctmrg
