// Account look-ups, and user-id switches by the raw system calls: the C library's would switch every thread.
#include "util/UserId.h"

#include "util/Mutex.h"

#include <atomic>
#include <cerrno>
#include <grp.h>
#include <linux/keyctl.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr uid_t Unchanged = -1;

// What the possessors of a new session keyring may do with it: use it and fill it, but neither link it where it would
// outlive them nor change that. Its owner may look at it.
constexpr long PossessorView = 0x01000000, PossessorRead = 0x02000000, PossessorWrite = 0x04000000,
               PossessorSearch = 0x08000000, OwnerView = 0x00010000, OwnerRead = 0x00020000;
constexpr long SessionKeyringPermissions =
    PossessorView | PossessorRead | PossessorWrite | PossessorSearch | OwnerView | OwnerRead;

std::atomic<uid_t> restingUid = Unchanged;

// Calls one of the get..._r functions with a buffer that grows until the entry fits.
template <class Entry, class Key, class Convert>
auto lookUp(int (*find)(Key, Entry*, char*, size_t, Entry**), Key key, Convert convert)
{
    std::vector<char> buffer(1024);
    Entry entry{};
    Entry* found = nullptr;
    while (find(key, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(2 * buffer.size());
    return found ? std::optional(convert(entry)) : std::nullopt;
}

Account accountOf(const passwd& entry)
{
    return {entry.pw_name, entry.pw_uid, entry.pw_gid, entry.pw_dir, entry.pw_shell};
}

bool switchEffectiveUid(uid_t uid)
{
    return syscall(SYS_setresuid, Unchanged, uid, Unchanged) == 0;
}

} // namespace

std::vector<gid_t> Account::groups() const
{
    int count = 32;
    std::vector<gid_t> found;
    do
        found.resize(count);
    while (getgrouplist(name.c_str(), gid, found.data(), &count) < 0);
    found.resize(count);
    return found;
}

std::optional<Account> getpwnam_qv(const string& name)
{
    return lookUp(getpwnam_r, name.c_str(), accountOf);
}

std::optional<Account> getpwuid_qv(uid_t uid)
{
    return lookUp(getpwuid_r, uid, accountOf);
}

string userName(uid_t uid)
{
    return getpwuid_qv(uid).value_or(Account()).name;
}

string groupName(gid_t gid)
{
    return lookUp(getgrgid_r, gid, [](const group& entry) { return string(entry.gr_name); }).value_or(string());
}

std::optional<gid_t> groupId(const string& name)
{
    return lookUp(getgrnam_r, name.c_str(), [](const group& entry) { return entry.gr_gid; });
}

Strings groupMembers(gid_t gid)
{
    const auto members = [](const group& entry) {
        Strings names;
        for (char* const* name = entry.gr_mem; name && *name; ++name)
            names.emplace_back(*name);
        return names;
    };
    return lookUp(getgrgid_r, gid, members).value_or(Strings());
}

void forEachAccount(const std::function<bool(const Account&)>& visit)
{
    // The C library keeps one place in the list for the whole process.
    static Mutex enumerating;
    const MutexLock held(enumerating);
    std::vector<char> buffer(1024);
    setpwent();
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int result = getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (result == ERANGE) {
            buffer.resize(2 * buffer.size());
            continue;
        }
        if (result != 0 || !found || !visit(accountOf(entry)))
            break;
    }
    endpwent();
}

EffectiveUser::EffectiveUser(uid_t uid) : _previous(geteuid()), _switched(setEuid(uid)) {}

EffectiveUser::~EffectiveUser()
{
    const int savedErrno = errno;
    setEuid(_previous);
    errno = savedErrno;
}

bool EffectiveUser::setEuid(uid_t uid)
{
    return geteuid() == uid || (switchEffectiveUid(RootUid) && (uid == RootUid || switchEffectiveUid(uid)));
}

bool EffectiveUser::setResting(uid_t uid)
{
    restingUid = uid;
    return setEuid(uid);
}

void EffectiveUser::resetThread()
{
    if (const uid_t uid = restingUid; uid != Unchanged)
        setEuid(uid);
}

bool becomeUser(uid_t uid)
{
    // The session keyring is made while the real user is still root, who then owns it: it counts against root's key
    // quota, and the user's own keys alone fill hers. A process that cannot be root was that user already.
    EffectiveUser::setEuid(RootUid);
    syscall(SYS_setresuid, RootUid, Unchanged, Unchanged);
    return joinNewSessionKeyring() && syscall(SYS_setresuid, uid, uid, uid) == 0;
}

bool becomeUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups)
{
    return EffectiveUser::setEuid(RootUid) && syscall(SYS_setgroups, groups.size(), groups.data()) == 0 &&
           syscall(SYS_setresgid, gid, gid, gid) == 0 && becomeUser(uid);
}

bool joinNewSessionKeyring()
{
    const char* const anonymous = nullptr;
    if (const long serial = syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, anonymous); serial >= 0)
        return syscall(SYS_keyctl, KEYCTL_SETPERM, serial, SessionKeyringPermissions) == 0;
    if (errno == ENOSYS)
        return true;
    // A system call filter that refuses keyrings altogether, as some containers have, leaves none to reach either.
    const int error = errno;
    if (error == EPERM && syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0) < 0 && errno == EPERM)
        return true;
    errno = error;
    return false;
}
