// Checking a credential against this machine's accounts, and taking it on.
#include "job/Credential.h"

#include "sdo/Attribute.h"

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr gid_t SameGroup = -1;

} // namespace

Credential::Credential(const Account& account)
    : uname(account.name), gname(groupName(account.gid)), uid(account.uid), gid(account.gid)
{}

const AttributeTable& Credential::attributes() const
{
    static const AttributeTable table = AttributeTable::of<Credential>({
        ATTRIBUTE(QV_VarCredentialUname, &Credential::uname),
        ATTRIBUTE(QV_VarCredentialUid, &Credential::uid),
        ATTRIBUTE(QV_VarCredentialGname, &Credential::gname),
        ATTRIBUTE(QV_VarCredentialGid, &Credential::gid),
        ATTRIBUTE(QV_VarCredentialFlags, &Credential::flags),
    });
    return table;
}

Credential::return_code Credential::initGroupList()
{
    if (_local && _local->account.name == uname)
        return OKAY;
    _local.reset();
    const std::optional<Account> account = getpwnam_qv(uname);
    if (!account)
        return UNKNOWN_USER;
    _local = std::make_shared<const LocalUser>(LocalUser{*account, account->groups()});
    return OKAY;
}

Credential::return_code Credential::verifyUid()
{
    if (const return_code code = initGroupList())
        return code;
    return _local->account.uid == uid ? OKAY : UID_MISMATCH;
}

Credential::return_code Credential::verifyGid()
{
    if (const return_code code = initGroupList())
        return code;
    return contains(_local->groups, gid) ? OKAY : GID_MISMATCH;
}

Credential::return_code Credential::authorized(string& detail)
{
    return_code code = verifyUid();
    if (code == OKAY)
        code = verifyGid();
    if (code == OKAY)
        return OKAY;
    errorMsg(code, uname.c_str(), detail);
    return NOT_AUTHORIZED;
}

Credential::return_code Credential::setUserEuid()
{
    if (const return_code code = setGroups())
        return code;
    if (const EffectiveUser root(RootUid); syscall(SYS_setresgid, SameGroup, gid, SameGroup) != 0)
        return resultOf(false, SET_GID_FAILED);
    return resultOf(EffectiveUser::setEuid(uid), SET_UID_FAILED);
}

Credential::return_code Credential::setGroups()
{
    if (const return_code code = initGroupList())
        return code;
    const EffectiveUser root(RootUid);
    return resultOf(syscall(SYS_setgroups, _local->groups.size(), _local->groups.data()) == 0, SET_GROUPS_FAILED);
}

Credential::return_code Credential::setUserRgidEgid()
{
    const EffectiveUser root(RootUid);
    // An id of -1 would leave the process in root's group and report success.
    errno = EINVAL;
    return resultOf(gid != SameGroup && syscall(SYS_setresgid, gid, gid, gid) == 0, SET_GID_FAILED);
}

Credential::return_code Credential::setUserRuidEuid()
{
    // An id of -1 would leave the process root and report success.
    errno = EINVAL;
    return resultOf(uid != uid_t(-1) && becomeUser(uid), SET_UID_FAILED);
}

Credential::return_code Credential::setProcessCredentials()
{
    if (const return_code code = setUserRgidEgid())
        return code;
    return setUserRuidEuid();
}

Credential::return_code Credential::setCredentials()
{
    _installFailed = isSet(DceCredentials);
    return _installFailed ? SET_DCECREDS_FAILED : OKAY;
}

Credential::return_code Credential::resultOf(bool succeeded, return_code failure)
{
    if (succeeded)
        return OKAY;
    _error = errno;
    return failure;
}

void Credential::errorMsg(return_code code, const char* program, string& text) const
{
    const char* const user = uname.c_str();
    const auto refused = [&](const char* what, unsigned id) {
        text.appendf("%s: Unable to set %s %u. errno=%d [%s]\n", program, what, id, _error, errorText(_error));
    };
    switch (code) {
    case OKAY:
        break;
    case UNKNOWN_USER:
        text.appendf("%s: User %s is not known on this machine.\n", program, user);
        break;
    case UID_MISMATCH:
        text.appendf("%s: The uid of user %s on this machine is not %u.\n", program, user, uid);
        break;
    case GID_MISMATCH:
        text.appendf("%s: User %s does not belong to group %u on this machine.\n", program, user, gid);
        break;
    case SET_UID_FAILED:
        refused("uid", uid);
        break;
    case SET_GID_FAILED:
        refused("gid", gid);
        break;
    case SET_GROUPS_FAILED:
        refused("the groups of uid", uid);
        break;
    case NOT_AUTHORIZED:
        text.appendf("%s: The credential of user %s does not fit this machine.\n", program, user);
        break;
    case SET_DCECREDS_FAILED:
        text.appendf("%s: DCE is not available on this machine.\n", program);
        break;
    case PAM_SESSION_OPEN_FAILED:
    case PAM_OPEN_FAILED:
        text.appendf("%s: The login limits of user %s cannot be applied.\n", program, user);
        break;
    }
}

void Credential::mailMsg(const char* program, string& text) const
{
    if (_installFailed)
        text.appendf("%s: The job runs without the DCE credentials of user %s.\n", program, uname.c_str());
}

void Credential::getSupplimentalMsg(const char* program, string& text) const
{
    if (_installFailed)
        text.appendf("%s: The missing DCE credentials of user %s may be the cause.\n", program, uname.c_str());
}
