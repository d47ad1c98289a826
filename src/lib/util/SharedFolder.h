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

// Whether users besides its owner may write to it, by its group or as anybody.
inline bool othersMayWrite(const struct stat& entry)
{
    return (entry.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether users besides the folder's owner may move away what others made there: they may write to it, and it is not
// sticky.
inline bool othersMayReplace(const struct stat& folder)
{
    return othersMayWrite(folder) && (folder.st_mode & S_ISVTX) == 0;
}

// A folder on the way from a path up to "/" where somebody whom the claimant does not trust could put another entry
// in place of the one below it: a folder that is not the owner's, root's or the administrator's, or one that others
// may write to, unless it is sticky and the entry below is theirs as well.
struct UnguardedFolder {
    string path;
    struct stat folder; // what stands there
    int error;          // why it cannot be read, else 0
};

// The first such folder, from `path` up; `below` made the entry in `path` that is to be kept. Nothing when none is.
std::optional<UnguardedFolder> firstUnguardedFolder(string path, const Claimant& claimant, uid_t below);

// Logs a warning when every user may write to the folder and it is not sticky: anybody could then move away what
// another made there, a socket for instance, and put his own in its place. `keyword` names the setting.
void warnIfUnguarded(const char* keyword, const string& folder);
