// Purge and history requests.
#include "standins/schedd/Administration.h"

#include "fwork/CmdParms.h"

#include <unistd.h>

namespace standin {

namespace {

constexpr int Refused = -1;
constexpr long MissingFile = -1;
constexpr long CallerRefused = -2;

bool historyBreaks = false;

bool purge(const Incoming& request)
{
    CtlParms parms;
    if (!request.stream.receiveRecord(parms))
        return false;
    if (!request.caller.isAdministrator() || parms.request != PURGE)
        return request.stream.sendRecord(Refused);
    return request.record(parms.userName, parms.classList) && request.stream.sendRecord(0);
}

bool sendHistory(const Incoming& request)
{
    bool reservation = false;
    if (!request.stream.receiveRecord(reservation))
        return false;
    if (!request.caller.isAdministrator())
        return request.stream.sendRecord(CallerRefused);
    FileDesc file =
        FileDesc::open((reservation ? settings().reservationHistory : settings().history).c_str(), O_RDONLY);
    const long size = file ? lseek(file.fd(), 0, SEEK_END) : MissingFile;
    if (size <= 0)
        return request.stream.sendRecord(size);

    bool sent = lseek(file.fd(), 0, SEEK_SET) == 0 && request.stream.put(size);
    char block[32 * 1024];
    ssize_t count = 0;
    while (sent && (count = file.read(block, sizeof block)) > 0)
        sent = request.stream.put(datum(block, count)) && !historyBreaks;
    return sent && request.stream.sendRecord(datum(), count < 0 ? -1 : 0);
}

} // namespace

void serveAdministration(StandIn& schedd)
{
    schedd.serves(ControlCmd, purge, StandIn::Anyone);
    schedd.serves(AcctMrgCmd, sendHistory, StandIn::Anyone);
    schedd.obeys("break-history", [](const Strings&) { return historyBreaks = true, ""; });
}

} // namespace standin
