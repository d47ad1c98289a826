// Taking on the administrator's identity.
#include "starter/Administrator.h"

#include "config/Settings.h"
#include "starter/Messages.h"
#include "util/UserId.h"

#include <grp.h>
#include <unistd.h>

namespace starter {

uid_t administratorUid()
{
    return settings().masterFile.uid;
}

gid_t administratorGid()
{
    static const gid_t gid =
        groupId(settings().masterFile.groupid).value_or(getpwuid_qv(administratorUid()).value_or(Account()).gid);
    return gid;
}

Claimant claimantFor(uid_t owner, gid_t group)
{
    return {owner, group, administratorUid(), string(step_id) + ' '};
}

void restAsAdministrator()
{
    const MasterFile& names = settings().masterFile;
    const gid_t gid = administratorGid();
    if (!EffectiveUser::setEuid(RootUid) || setgroups(1, &gid) != 0 || setegid(gid) != 0)
        dprintfx(Debug::Always,
                 "%1$s: 2539-442 Attention: Cannot set groupid to %2$d(%3$s). Attempting to continue...\n", comp_name,
                 gid, names.groupid.c_str());
    if (!EffectiveUser::setEuid(administratorUid()))
        dprintfx(Debug::Always,
                 "%1$s: 2539-441 Attention: Cannot set userid to %2$d(%3$s). Attempting to continue...\n", comp_name,
                 administratorUid(), names.userid.c_str());
}

bool setCorvalUid()
{
    const std::optional<Account> account = getpwuid_qv(administratorUid());
    if (account && becomeUser(account->uid, administratorGid(), account->groups()))
        return true;
    dprintfx(Debug::Always, "%1$s: 2539-493 Unable to set_user_ruid(%2$d)\n", comp_name, administratorUid());
    return false;
}

void setCorvalDir()
{
    // Anything is better than a directory of the job's owner.
    if (chdir(settings().masterFile.home.c_str()) != 0 && chdir("/") != 0)
        dprintfx(Debug::Always, "%s", cannotChdir("home", settings().masterFile.home).c_str());
}

} // namespace starter
