// The attributes of the parameter records.
#include "fwork/CmdParms.h"

#include "sdo/Attribute.h"
#include "util/UserId.h"

#include <unistd.h>

const AttributeTable& CmdParms::table()
{
    // Built on the first call and kept from then on, so the table of CtlParms can be given its
    // address.
    static const AttributeTable table = AttributeTable::of<CmdParms>({
        ATTRIBUTE(QV_VarCmdParmsUserName, &CmdParms::userName),
        ATTRIBUTE(QV_VarCmdParmsUid, &CmdParms::uid),
    });
    return table;
}

void CmdParms::nameRealUser()
{
    uid = getuid();
    // The member userName hides the function of that name, hence the leading colons.
    userName = ::userName(uid);
}

bool CmdParms::namesValidUser() const
{
    // An unknown name gives false, as does a known one with another id.
    const std::optional<Account> account = getpwnam_qv(userName);
    return account && account->uid == uid;
}

const AttributeTable& CtlParms::attributes() const
{
    static const AttributeTable rows = AttributeTable::of<CtlParms>(
        {
            ATTRIBUTE(QV_VarCtlParmsType, &CtlParms::request),
            ATTRIBUTE(QV_VarCtlParmsClassList, &CtlParms::classList),
        },
        &table());
    return rows;
}
