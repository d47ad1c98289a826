// Who else may write to an entry: by its mode, by its access control list, and as an account of its groups.
#include "util/SharedFolder.h"

#include "util/Files.h"
#include "util/Mutex.h"
#include "util/UserId.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <endian.h>
#include <sys/xattr.h>
#include <unordered_map>

namespace {

// The kernel's form of an access list: a version, then entries of a tag, permissions and an id, all little-endian.
constexpr const char* AccessList = "system.posix_acl_access";
constexpr uint32_t AclVersion = 2;
constexpr size_t HeaderSize = 4, EntrySize = 8;
enum AclTag : uint16_t {
    UserObj = 0x01,
    NamedUser = 0x02,
    GroupObj = 0x04,
    NamedGroup = 0x08,
    Mask = 0x10,
    Other = 0x20
};
constexpr uint16_t AclWrite = 2;

struct AclEntry {
    uint16_t tag;
    uint16_t permissions;
    uint32_t id;
};

struct AccessControl {
    std::vector<AclEntry> entries; // none when the entry has only its mode
    int error = 0;                 // why the list cannot be read
};

AccessControl accessControlOf(const string& path)
{
    AccessControl found;
    std::vector<char> bytes;
    ssize_t size = 0;
    do {
        size = getxattr(path.c_str(), AccessList, nullptr, 0);
        if (size < 0)
            break;
        bytes.resize(size);
        size = getxattr(path.c_str(), AccessList, bytes.data(), bytes.size());
    } while (size < 0 && errno == ERANGE);
    if (size < 0) {
        if (errno != ENODATA && errno != ENOTSUP)
            found.error = errno;
        return found;
    }
    uint32_t version = 0;
    if (size < static_cast<ssize_t>(HeaderSize) || (size - HeaderSize) % EntrySize != 0 ||
        (memcpy(&version, bytes.data(), sizeof version), le32toh(version)) != AclVersion) {
        found.error = EINVAL;
        return found;
    }
    for (size_t at = HeaderSize; at < static_cast<size_t>(size); at += EntrySize) {
        AclEntry entry{};
        memcpy(&entry.tag, &bytes[at], 2);
        memcpy(&entry.permissions, &bytes[at + 2], 2);
        memcpy(&entry.id, &bytes[at + 4], 4);
        found.entries.push_back({le16toh(entry.tag), le16toh(entry.permissions), le32toh(entry.id)});
    }
    return found;
}

string nameOfUser(uid_t uid)
{
    const string name = userName(uid);
    return name.empty() ? formatted("%u", uid) : name;
}

string nameOfGroup(gid_t gid)
{
    const string name = groupName(gid);
    return name.empty() ? formatted("%u", gid) : name;
}

// "user:bob:rwx", as the access list's tools write it.
string textOf(const AclEntry& entry)
{
    string text;
    switch (entry.tag) {
    case UserObj:
        text = "user::";
        break;
    case NamedUser:
        text = "user:" + nameOfUser(entry.id) + ':';
        break;
    case GroupObj:
        text = "group::";
        break;
    case NamedGroup:
        text = "group:" + nameOfGroup(entry.id) + ':';
        break;
    case Mask:
        text = "mask::";
        break;
    default:
        text = "other::";
    }
    for (const auto& [bit, letter] : {std::pair(4, 'r'), std::pair(2, 'w'), std::pair(1, 'x')})
        text += entry.permissions & bit ? letter : '-';
    return text;
}

// The accounts of a group, as the name service gives them.
struct GroupAccounts {
    std::chrono::steady_clock::time_point found;
    Strings listed;
    // Whose own group it is, one for each user id: enough of them that one is not trusted when any is. Listed only
    // when needed, since that reads every account.
    std::optional<std::vector<Account>> own;
};

constexpr size_t OwnKept = 4; // one more than the accounts that a claimant trusts
constexpr auto KeptFor = std::chrono::minutes(1);

Mutex groupsLock;
std::unordered_map<gid_t, GroupAccounts> knownGroups;

// The group's entry, with the accounts whose own group it is when `withOwn`.
GroupAccounts accountsOf(gid_t gid, bool withOwn)
{
    const auto now = std::chrono::steady_clock::now();
    GroupAccounts accounts;
    {
        const MutexLock held(groupsLock);
        if (const auto known = knownGroups.find(gid); known != knownGroups.end() && now - known->second.found < KeptFor)
            accounts = known->second;
    }
    if (accounts.found == std::chrono::steady_clock::time_point())
        accounts = {now, groupMembers(gid), std::nullopt};
    if (withOwn && !accounts.own) {
        accounts.own.emplace();
        forEachAccount([&](const Account& account) {
            const auto same = [&](const Account& known) { return known.uid == account.uid; };
            if (account.gid == gid && std::none_of(accounts.own->begin(), accounts.own->end(), same))
                accounts.own->push_back(account);
            return accounts.own->size() < OwnKept;
        });
    }
    const MutexLock held(groupsLock);
    return knownGroups[gid] = accounts;
}

// An account of the group that the claimant does not trust, by its name; empty when there is none.
string otherMember(gid_t gid, const Claimant& claimant)
{
    for (const string& name : accountsOf(gid, false).listed)
        if (const std::optional<Account> account = getpwnam_qv(name); account && !claimant.trusts(account->uid))
            return account->name;
    const std::vector<Account> own = accountsOf(gid, true).own.value_or(std::vector<Account>());
    for (const Account& account : own)
        if (!claimant.trusts(account.uid))
            return account.name;
    return {};
}

} // namespace

string otherWriter(const string& path, const struct stat& entry, const Claimant& claimant)
{
    if (entry.st_mode & S_IWOTH)
        return "every user may write to it";
    // With an access list, the group's bits are its mask, which bounds every entry but the owner's and others'.
    if ((entry.st_mode & S_IWGRP) == 0)
        return {};
    const AccessControl control = accessControlOf(path);
    if (control.error)
        return formatted("its access control list cannot be read (%s)", errorText(control.error));
    const auto throughGroup = [&](gid_t gid, const string& through) {
        const string member = otherMember(gid, claimant);
        return member.empty() ? string() : member + " may write to it through " + through;
    };
    if (control.entries.empty())
        return throughGroup(entry.st_gid, "its group " + nameOfGroup(entry.st_gid));

    uint16_t mask = 07;
    for (const AclEntry& acl : control.entries)
        if (acl.tag == Mask)
            mask = acl.permissions;
    for (const AclEntry& acl : control.entries) {
        if ((acl.permissions & mask & AclWrite) == 0)
            continue;
        string writer;
        if (acl.tag == NamedUser && !claimant.trusts(acl.id))
            writer = nameOfUser(acl.id) + " may write to it through its ACL entry " + textOf(acl);
        else if (acl.tag == GroupObj)
            writer = throughGroup(entry.st_gid, "its group " + nameOfGroup(entry.st_gid));
        else if (acl.tag == NamedGroup)
            writer = throughGroup(acl.id, "its ACL entry " + textOf(acl));
        if (!writer.empty())
            return writer;
    }
    return {};
}

string otherReplacer(const string& path, const struct stat& folder, uid_t below, const Claimant& claimant)
{
    if (!claimant.trusts(folder.st_uid))
        return nameOfUser(folder.st_uid) + " owns it";
    if ((folder.st_mode & S_ISVTX) && claimant.trusts(below))
        return {};
    return otherWriter(path, folder, claimant);
}

std::optional<Replaceable> replaceableOnPath(const string& path, uid_t below, const Claimant& claimant)
{
    for (string folder = path; !folder.empty(); folder = folder == "/" ? string() : dirname_qv(folder)) {
        Replaceable found;
        found.folder = folder;
        if (lstat(folder.c_str(), &found.status) != 0) {
            found.error = errno;
            return found;
        }
        found.replacer =
            S_ISDIR(found.status.st_mode) ? otherReplacer(folder, found.status, below, claimant) : "it is not a folder";
        if (!found.replacer.empty())
            return found;
        below = found.status.st_uid;
    }
    return std::nullopt;
}

const char* guardingAdvice(const struct stat& folder, const Claimant& claimant)
{
    return claimant.trusts(folder.st_uid) ? "It must have the sticky bit (mode 1777)."
                                          : "It must belong to root or the administrator, and have the mode 1777.";
}

string rightsOf(const string& path, const struct stat& entry)
{
    const AccessControl control = accessControlOf(path);
    if (control.entries.empty())
        return formatted("mode %04o", entry.st_mode & 07777);
    Strings entries;
    for (const AclEntry& acl : control.entries)
        entries.push_back(textOf(acl));
    const string text = "ACL " + join(entries, ",");
    return entry.st_mode & S_ISVTX ? text + ", sticky" : text;
}
