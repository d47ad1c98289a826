// Claiming a name in a folder that other users may write to.
#include "util/SharedFolder.h"

#include "util/Debug.h"
#include "util/Files.h"
#include "util/UserId.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// An attacker who removes and recreates the name may win a race now and then, never a few in a row.
constexpr int Attempts = 5;

// Who removes and moves what holds the name.
uid_t moverFor(const Claimant& claimant)
{
    return claimant.withCallersRights ? geteuid() : RootUid;
}

bool isTheSystems(uid_t maker, const Claimant& claimant)
{
    return maker == RootUid || maker == claimant.administrator;
}

// What may be removed: nothing of another user's but a link.
bool isRemovable(const struct stat& entry, const Claimant& claimant)
{
    return S_ISLNK(entry.st_mode) || (!S_ISDIR(entry.st_mode) && claimant.trusts(entry.st_uid));
}

// "." and letters or digits, as many as the name to take has, within bounds.
string shortBeside(const string& path)
{
    constexpr std::string_view Characters = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    constexpr int Shortest = 8, Longest = 16;
    unsigned char bits[Longest] = {};
    const int random = std::clamp(baseName(path).length(), Shortest, Longest) - 1; // after the "."
    if (getrandom(bits, random, 0) != random)
        return {};
    string name = dirname_qv(path) + "/.";
    for (int index = 0; index < random; ++index)
        name += Characters[bits[index] % Characters.size()];
    return name;
}

string temporaryBeside(const string& path, Temporary temporary)
{
    return temporary == Temporary::Short ? shortBeside(path) : unforeseeableBeside(path);
}

// One log line for each entry that left the name, naming its maker; nothing for what the system itself removes or
// moves of its own.
void logHolder(const char* what, const string& path, const struct stat& holder, const string& aside, bool removed,
               const Claimant& claimant)
{
    if (isTheSystems(holder.st_uid, claimant) && !claimant.withCallersRights)
        return;
    const char* const prefix = claimant.logPrefix.c_str();
    const string user = userName(holder.st_uid);
    const int uid = static_cast<int>(holder.st_uid);
    if (S_ISLNK(holder.st_mode))
        dprintfx(Debug::Always, "%sThe %s %s was a link that user %s (uid=%d) had made; the link is removed.\n", prefix,
                 what, path.c_str(), user.c_str(), uid);
    else if (removed)
        dprintfx(Debug::Always, "%sThe %s %s had been made by user %s (uid=%d); it is removed.\n", prefix, what,
                 path.c_str(), user.c_str(), uid);
    else
        dprintfx(Debug::Always, "%sThe %s %s had been made by user %s (uid=%d); it is moved aside to %s.\n", prefix,
                 what, path.c_str(), user.c_str(), uid, aside.c_str());
}

// What left the name for `aside` stays there, unless it may be removed. Its maker may have moved it on
// already, and then there is nothing to say.
void settle(const char* what, const string& path, const string& aside, const Claimant& claimant)
{
    struct stat holder {};
    if (lstat(aside.c_str(), &holder) != 0)
        return;
    const bool removed = isRemovable(holder, claimant) && unlink(aside.c_str()) == 0;
    logHolder(what, path, holder, aside, removed, claimant);
}

enum class Swap { Done, Vanished, Refused, Failed };

// An entry of ours beside the name, under a name that nobody can foretell. Empty, with errno, when there is none.
string makeBeside(const string& path, const std::function<bool(const string&)>& make, Temporary temporary)
{
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const string name = temporaryBeside(path, temporary);
        if (name.empty())
            return {};
        if (make(name))
            return name;
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

// Our entry takes the holder's place in one swap, and the holder ours: the name is never free meanwhile.
Swap swapIn(const string& path, const char* what, const Claimant& claimant,
            const std::function<bool(const string&)>& make, Temporary temporary)
{
    const string ours = makeBeside(path, make, temporary);
    if (ours.empty())
        return Swap::Failed;
    int error = 0;
    {
        const EffectiveUser mover(moverFor(claimant));
        if (renameat2(AT_FDCWD, ours.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
            settle(what, path, ours, claimant);
            return Swap::Done;
        }
        error = errno;
    }
    remove(ours.c_str());
    errno = error;
    if (error == EINVAL || error == ENOSYS)
        return Swap::Refused;
    return error == ENOENT ? Swap::Vanished : Swap::Failed;
}

// Where the file system cannot swap names: the name is free a moment, to be made again at once.
bool moveAside(const string& path, const char* what, const Claimant& claimant)
{
    const string aside = unforeseeableBeside(path);
    const EffectiveUser mover(moverFor(claimant));
    if (aside.empty() || (rename(path.c_str(), aside.c_str()) != 0 && errno != ENOENT))
        return false;
    settle(what, path, aside, claimant);
    return true;
}

// The entry at the name stays where it is: the line names its maker, whoever that is, and the reason.
Claim notMoved(const char* what, const string& path, const struct stat& holder, const Claimant& claimant)
{
    const int error = errno;
    dprintfx(Debug::Always,
             "%sThe %s %s had been made by user %s (uid=%d) and could not be moved aside, errno=%d [%s]; it is not "
             "claimed.\n",
             claimant.logPrefix.c_str(), what, path.c_str(), userName(holder.st_uid).c_str(),
             static_cast<int>(holder.st_uid), error, errorText(error));
    errno = error;
    return Claim::Failed;
}

} // namespace

Claim claimName(const string& path, const char* what, const Claimant& claimant,
                const std::function<bool(const string&)>& make, const std::function<bool(const struct stat&)>& reuse,
                Temporary temporary)
{
    bool swapsRefused = false;
    struct stat found {};
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        if (make(path))
            return Claim::Made;
        if (errno != EEXIST)
            return Claim::Failed;
        if (lstat(path.c_str(), &found) != 0) {
            if (errno == ENOENT)
                continue;
            return Claim::Failed;
        }
        if (reuse && reuse(found))
            return Claim::Kept;
        if (attempt + 1 == Attempts)
            break;
        // At the name itself only what is nobody else's: another user could swap his own link for what is not his.
        if (!S_ISDIR(found.st_mode) && claimant.trusts(found.st_uid)) {
            const EffectiveUser mover(moverFor(claimant));
            if (unlink(path.c_str()) != 0 && errno != ENOENT)
                return notMoved(what, path, found, claimant);
            logHolder(what, path, found, {}, true, claimant);
            continue;
        }
        switch (swapsRefused ? Swap::Refused : swapIn(path, what, claimant, make, temporary)) {
        case Swap::Done:
            return Claim::Made;
        case Swap::Vanished:
            continue;
        case Swap::Failed:
            return notMoved(what, path, found, claimant);
        case Swap::Refused:
            swapsRefused = true;
            if (!moveAside(path, what, claimant))
                return notMoved(what, path, found, claimant);
        }
    }
    if (!claimant.trusts(found.st_uid))
        dprintfx(Debug::Always,
                 "%sThe %s %s is taken again by user %s (uid=%d) each time it is freed; it is not claimed.\n",
                 claimant.logPrefix.c_str(), what, path.c_str(), userName(found.st_uid).c_str(),
                 static_cast<int>(found.st_uid));
    errno = EEXIST;
    return Claim::Failed;
}

std::optional<UnguardedFolder> firstUnguardedFolder(string path, const Claimant& claimant, uid_t below)
{
    while (!path.empty()) {
        struct stat folder {};
        if (lstat(path.c_str(), &folder) != 0)
            return UnguardedFolder{path, {}, errno};
        const bool guarded = !othersMayReplace(folder) && (!othersMayWrite(folder) || claimant.trusts(below));
        if (!S_ISDIR(folder.st_mode) || !claimant.trusts(folder.st_uid) || !guarded)
            return UnguardedFolder{path, folder, 0};
        below = folder.st_uid;
        path = path == "/" ? string() : dirname_qv(path);
    }
    return std::nullopt;
}

void warnIfUnguarded(const char* keyword, const string& folder)
{
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0 || (status.st_mode & S_IWOTH) == 0 || (status.st_mode & S_ISVTX) != 0)
        return;
    dprintfx(Debug::Always,
             "WARNING: %s = %s has the mode %04o: every user may move away what others made there and put his own in "
             "its place. It must have the sticky bit (mode 1777).\n",
             keyword, folder.c_str(), status.st_mode & 07777);
}
