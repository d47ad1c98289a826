// Accounts, and the user id that a thread acts under.
#pragma once

#include "util/Text.h"

#include <functional>
#include <sys/types.h>

inline constexpr uid_t RootUid = 0;

// A password entry.
struct Account {
    string name;
    uid_t uid = 0;
    gid_t gid = 0;
    string home;
    string shell;

    // Its group and the supplementary ones.
    std::vector<gid_t> groups() const;
};

std::optional<Account> getpwnam_qv(const string& name);
std::optional<Account> getpwuid_qv(uid_t uid);
// Empty for an unknown user or group.
string userName(uid_t uid);
string groupName(gid_t gid);
std::optional<gid_t> groupId(const string& name);
// The names that the group lists as its members; none for an unknown group.
Strings groupMembers(gid_t gid);
// Each account that the name service can list, until `visit` returns false. A directory service may list only some
// of its accounts, or none. One enumeration runs at a time in a process.
void forEachAccount(const std::function<bool(const Account&)>& visit);

// Switches the calling thread's effective user, and no other thread's, until the scope ends. Scopes nest.
// It needs root as the real or saved user, or to be that user already.
class EffectiveUser {
public:
    explicit EffectiveUser(uid_t uid);
    EffectiveUser(const EffectiveUser&) = delete;
    ~EffectiveUser();

    bool switched() const { return _switched; }

    // Switches the calling thread for good.
    static bool setEuid(uid_t uid);
    // The same, and threads started from now on begin as that user, whatever their creator is just then.
    static bool setResting(uid_t uid);
    static void resetThread();

private:
    uid_t _previous;
    bool _switched;
};

// These concern the calling thread and make system calls only, so they suit a child between fork and exec.
// Makes `uid` the real, effective and saved user, in a session keyring of its own, as a login does: the keys of the
// session that it came from are not the user's to read. Root owns that keyring and pays for it, so that it costs the
// user nothing of her key quota.
bool becomeUser(uid_t uid);
// The same, after setting the groups.
bool becomeUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);
// Joins a new, empty session keyring of the real user, which its possessors can neither link elsewhere nor change. A
// kernel without keyrings, or a process that a system call filter keeps from every keyring, has nothing to leave.
bool joinNewSessionKeyring();
