// What the sample daemon and its tests say to each other.
#pragma once

#include "fwork/AllCommands.h"
#include "stream/QvStream.h"

namespace sample {

// Open to anybody.
inline constexpr AllCommands WhoAmI = PingCmd;         // reply: a View
inline constexpr AllCommands ReadJournal = RawCfgCmd;  // reply: the entries
inline constexpr AllCommands SendBytes = QueryJobsCmd; // a count; reply: a text of that length
// For daemons only.
inline constexpr AllCommands Note = AcctEventCmd;  // an entry; no reply
inline constexpr AllCommands Confirm = KillJobCmd; // an entry; reply: an int. The first FailOnce or HangOnce has none.
inline constexpr AllCommands Relay = JobStatusCmd; // retries and an entry, to be confirmed by the resource manager
inline constexpr AllCommands Redirect = RESDnotifyCmd; // the resource manager's name

inline constexpr const char* FailOnce = "fail once";
inline constexpr const char* HangOnce = "hang once";

struct View {
    long uid = -1;
    string machine;
    int version = 0;
    int obituaryLines = 0; // stands for the configuration
    string comm;

    bool route(QvStream& stream) { return stream.routeAll(uid, machine, version, obituaryLines, comm); }
};

} // namespace sample
