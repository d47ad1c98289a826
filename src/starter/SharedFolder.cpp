// Claiming a step's names in a folder that every user may write to.
#include "starter/SharedFolder.h"

#include "starter/Messages.h"
#include "util/Files.h"
#include "util/UserId.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace starter {

namespace {

// An attacker who removes and recreates the name may win a race now and then, never a few in a row.
constexpr int Attempts = 5;

// An entry of ours beside `path`, under a name that nobody can foretell. Empty, with errno, when there is none.
string makeBeside(const string& path, const std::function<bool(const string&)>& make)
{
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const string name = unforeseeableBeside(path);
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

// `holder` is what held the name, and `aside` where it is now.
void logHolder(const char* what, const string& path, const struct stat& holder, const string& aside)
{
    const string user = userName(holder.st_uid);
    if (S_ISLNK(holder.st_mode))
        dprintfx(Debug::Always, "%s The %s %s was a link that user %s (uid=%d) had made; the link is removed.\n",
                 step_id, what, path.c_str(), user.c_str(), static_cast<int>(holder.st_uid));
    else
        dprintfx(Debug::Always, "%s The %s %s had been made by user %s (uid=%d); it is moved aside to %s.\n", step_id,
                 what, path.c_str(), user.c_str(), static_cast<int>(holder.st_uid), aside.c_str());
}

// Swaps our entry `ours` with what holds `path`, so that the name is never free for another to take. False, with
// errno, when that fails; ENOENT when the holder has gone meanwhile.
bool takePlace(const string& path, const string& ours, const char* what, const struct stat& found)
{
    const EffectiveUser root(RootUid);
    if (renameat2(AT_FDCWD, ours.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0)
        return false;
    const string& aside = ours;
    struct stat holder = found;
    // Its owner may have moved it on already, and something else may have that name then.
    const bool seen = lstat(aside.c_str(), &holder) == 0;
    logHolder(what, path, holder, aside);
    if (seen && S_ISLNK(holder.st_mode))
        unlink(aside.c_str());
    return true;
}

} // namespace

Claim claimName(const string& path, const char* what, const std::function<bool(const string&)>& make,
                const std::function<Holder(const struct stat&)>& judge)
{
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        if (make(path))
            return Claim::Made;
        struct stat found {};
        if (errno != EEXIST)
            return Claim::Failed;
        if (lstat(path.c_str(), &found) != 0) {
            if (errno == ENOENT)
                continue;
            return Claim::Failed;
        }

        switch (judge(found)) {
        case Holder::Keep:
            return Claim::Kept;
        case Holder::Remove:
            if (const EffectiveUser root(RootUid); unlink(path.c_str()) != 0 && errno != ENOENT)
                return Claim::Failed;
            continue;
        case Holder::MoveAside:
            break;
        }
        const string ours = makeBeside(path, make);
        if (ours.empty())
            return Claim::Failed;
        if (takePlace(path, ours, what, found))
            return Claim::Made;
        const int error = errno;
        remove(ours.c_str());
        errno = error;
        if (error != ENOENT)
            return Claim::Failed;
    }
    errno = EEXIST;
    return Claim::Failed;
}

} // namespace starter
