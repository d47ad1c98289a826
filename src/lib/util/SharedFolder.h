// Names that a program makes in a folder where other users may create entries, as /tmp and the execute directory
// are. Anybody can foretell such a name and take it first. What another user put there is never opened, followed or
// reused, and never lost: it is moved aside to a name that nobody can foretell, and the log names its maker.
#pragma once

#include "util/String.h"
#include "util/UserId.h"

#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

// Whom a name is claimed for. Besides root, only the owner and the administrator may have left what holds it; the
// owner and group are those that a socket is given.
struct Claimant {
    uid_t owner;
    gid_t group;
    uid_t administrator;
    // Heads each log line: the step's id and a blank, or nothing.
    string logPrefix;
    // For a name that the caller chose, which may lie anywhere: nothing there is removed or moved with more rights than
    // the caller's own.
    bool withCallersRights = false;

    bool trusts(uid_t maker) const { return maker == RootUid || maker == owner || maker == administrator; }
};

enum class Claim { Made, Kept, Failed };

// How the entry of ours is named before it takes the name. A socket's address has little room, so its name is no
// longer than the one it is to take (with 8 characters at least).
enum class Temporary { Beside, Short };

// `make` creates a new entry under the name it is given, and fails with EEXIST when the name is taken, following no
// link (as mkdir, O_CREAT | O_EXCL and bind do); it runs as the caller. When the name is taken, `reuse` may take the
// entry as it is (Kept). Otherwise a link is removed, and so is anything but a directory that the owner, root or the
// administrator made; anything else is moved aside, in one swap with an entry of ours where the file system can swap
// names, else by a plain rename before the name is made again. Removing and moving are done as root where the
// process may be root, unless the claimant asks for the caller's rights, and then the log names even the system's own
// entries. Failed leaves errno, and a line that names the maker of what stayed at the name; EEXIST when another user
// took the name back each time.
Claim claimName(const string& path, const char* what, const Claimant& claimant,
                const std::function<bool(const string&)>& make,
                const std::function<bool(const struct stat&)>& reuse = {}, Temporary temporary = Temporary::Beside);

// Who besides root, the claimant's owner and the administrator may write to the entry at `path`, whose status is
// `entry`: every user, or an account of a group that may write to it (its own group, or a group of its access control
// list), or a user whom its access control list lets write. An account belongs to a group when the group lists it or
// when it is its own group, as far as the name service can list accounts; each group is looked up once a minute at
// most. Given as the clause that ends a refusal ("bob may write to it through its group proj"); empty when nobody
// else may write. Reads nothing when neither its group nor others may write.
string otherWriter(const string& path, const struct stat& entry, const Claimant& claimant);

inline bool othersMayWrite(const string& path, const struct stat& entry, const Claimant& claimant)
{
    return !otherWriter(path, entry, claimant).empty();
}

// Who besides them could put an entry of theirs in place of one in the folder that `below` made: the folder's owner,
// or another user who may write to it unless it is sticky and `below` is trusted. The same kind of clause ("bob owns
// it"); empty when nobody else could.
string otherReplacer(const string& path, const struct stat& folder, uid_t below, const Claimant& claimant);

// A folder on a path in which someone besides them could put an entry in place of the one below it.
struct Replaceable {
    string folder;
    struct stat status {};
    // As otherReplacer gives it; empty when the folder cannot be examined, and then `error` says why.
    string replacer;
    int error = 0;
};

// The first such folder from `path` up to "/", where `below` made the entry in `path`; none when there is none. Each
// entry on the way must be a folder.
std::optional<Replaceable> replaceableOnPath(const string& path, uid_t below, const Claimant& claimant);

// What an administrator has to do about a folder of the system's, COMM or EXECUTE, in which `otherReplacer` finds that
// others could replace what steps make: as a sentence.
const char* guardingAdvice(const struct stat& folder, const Claimant& claimant);

// The rights on the entry as a refusal shows them: "mode 0775", or where it has an access control list, that list
// ("ACL user::rwx,user:bob:rwx,group::r-x,mask::rwx,other::r-x", and ", sticky" for a sticky folder).
string rightsOf(const string& path, const struct stat& entry);

// Logs a warning when every user may write to the folder and it is not sticky: anybody could then move away what
// another made there, a socket for instance, and put his own in its place. `keyword` names the setting.
void warnIfUnguarded(const char* keyword, const string& folder);
