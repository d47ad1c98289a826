// From a request's first words to its transaction.
#include "fwork/CommandTable.h"

#include "fwork/RepeatedLines.h"

bool CommandTable::serveRequest(QvStream& stream, Machine& machine, const Caller& caller) const
{
    int code = EOCMD;
    RouteFlag claimed;
    if (stream.get(code) && code == EOCMD)
        return false;
    if (code < 0 || code >= EndOfCommands || !table[code].run || !stream.get(claimed)) {
        // Any caller can send these as fast as it can connect, and with any code: the codes that the table lacks
        // share one line, lest each bring one more.
        static RepeatedLines unknown;
        const int request = code >= 0 && code < EndOfCommands && table[code].run ? code : EOCMD;
        unknown.log(Debug::Always, caller.linesKey(machine.name, request),
                    "%s: Unknown or cut request (command %d) from %s.\n", dprintf_command(), code,
                    machine.name.c_str());
        return false;
    }

    // Only a daemon is believed about what it is: the origin decides which attributes it may give and get.
    stream.setRouteFlag(
        {caller.isDaemon() ? claimed.origin() : QV_XactCommand, OutboundTransAction::transactionOrigin, code});
    stream.setSide(QvStream::Side::Server);
    dprintfx(Debug::Transactions, "Serving %s from %s.\n", table[code].name, machine.name.c_str());
    return table[code].run(stream, machine, caller, table[code].driver.c_str());
}

string CommandTable::driverText(std::string_view className)
{
    return "static int CommandDriver<CMD>::run(QvStream&, Machine*, void*) [with CMD = " + string(className) + "]";
}
