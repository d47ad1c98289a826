// The beginning and the end of every query.
#include "resmgr/queries/UserCommand.h"

#include "util/UserId.h"

namespace resmgr {

// Reads a query's parameters, lets the derived class answer, and closes the reply with an integer
// that tells nobody, user and administrator apart. Query::do_command fills CmdUser before answer()
// runs, because send_ending_integer chooses the ending from it. A failed write of the integer
// still ends the record, but the result is then false.
bool UserCommand::send_ending_integer()
{
    const EndingInteger ending = CmdUser.empty() ? EndForNobody : isAdministrator() ? EndForAdministrator : EndForUser;
    const bool sent = stream->put(QV_IntegerType, ending) || failure("Cannot send ending integer indicator\n");
    return (stream->endofrecord() || failure("Cannot send end of record\n")) && sent;
}

bool UserCommand::isAdministrator() const
{
    // Only under ZKSEC does the caller's own uid decide, by membership of the admin group; a
    // missing uid, account or group means no. Otherwise the stated CmdUser is looked up in the
    // settings.
    if (!equalIgnoringCase(settings().securityMechanism, "ZKSEC"))
        return settings().isAdministrator(CmdUser);
    const std::optional<Account> account = caller->uid ? getpwuid_qv(*caller->uid) : std::nullopt;
    const std::optional<gid_t> administrators = groupId(settings().securityAdminGroup);
    return account && administrators && contains(account->groups(), *administrators);
}

bool Query::do_command()
{
    dprintfx(Debug::Progress, "Got Query %s command\n", _subject);
    dprintfx(Debug::Trace, "@@@ %s\n", _name);
    if (!stream->receiveRecord(parms))
        return failure("%s cannot receive QueryParms.\n", _name);
    CmdUser = parms.userName;
    // Whatever the caller says that it is, it gets what a command may see.
    stream->setRouteFlag({QV_XactCommand, QV_XactResd, command()});
    stream->encode();
    return answer();
}

bool Query::namesAcceptableUser() const
{
    return !settings().checkUserid || parms.namesValidUser() || failure("Error found processing Query command\n");
}

} // namespace resmgr
