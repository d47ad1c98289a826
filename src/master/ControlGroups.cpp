// The control groups that the master moves into when another user started it.
#include "master/ControlGroups.h"

#include "util/FileDesc.h"
#include "util/Files.h"
#include "util/Text.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace master {

namespace {

// By hierarchy ("4:memory", "0:" for the unified one), the group's path within it.
using Memberships = std::map<string, string>;

// Moves the master into the control groups of process 1 and checks by owner and mode who may
// change them. enterFirstProcessGroups compares both memberships hierarchy by hierarchy; mountOf
// and folderOf turn a group's path into a folder, enter moves the process there, and
// onlyRootMayChangeFrom checks that folder and those above it. Failures travel up as an empty or
// false result with the reason in errno.
std::optional<Memberships> membershipsOf(const char* process)
{
    const std::optional<string> text = readFile(formatted("/proc/%s/cgroup", process));
    if (!text)
        return std::nullopt;
    Memberships memberships;
    // Splits at the second colon: "4:memory:/a" gives "4:memory" and "/a", and "0::/a" gives "0:"
    // and "/a". Later colons stay in the path, and a line without a second one is skipped.
    for (const string& line : linesOf(*text))
        if (const int end = line.find(':', line.find(':') + 1); end > 0)
            memberships[line.substr(0, end)] = line.substr(end + 1);
    return memberships;
}

struct Mount {
    string root;  // the group that the mount shows at its top
    string point; // where it is mounted
};

// The unified hierarchy is the cgroup2 mount; another is the cgroup mount whose options name each of its controllers.
std::optional<Mount> mountOf(const string& hierarchy)
{
    const Strings controllers = split(hierarchy.substr(hierarchy.find(':') + 1), ",");
    const std::optional<string> table = readFile("/proc/self/mountinfo");
    for (const string& line : table ? linesOf(*table) : Strings()) {
        const Strings fields = split(line, " ");
        // A varying number of optional fields stands before the dash, so what follows it can be
        // found by searching alone: type, source and options, hence at least four fields from the
        // dash on.
        auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || fields.end() - dash < 4)
            continue;
        const string& type = dash[1];
        const Strings options = split(dash[3], ",");
        const bool names = std::all_of(controllers.begin(), controllers.end(),
                                       [&](const string& controller) { return contains(options, controller); });
        if (controllers.empty() ? type == "cgroup2" : type == "cgroup" && names)
            return Mount{fields[3], fields[4]};
    }
    errno = ENOENT;
    return std::nullopt;
}

std::optional<string> folderOf(const Mount& mount, const string& group)
{
    // For the top group the mount point is given without a trailing slash, as
    // onlyRootMayChangeFrom compares lengths.
    if (mount.root == "/")
        return mount.point + (group == "/" ? string() : group);
    // With root "/a" mounted at "/m", group "/a/b" becomes "/m/b". The added slash keeps "/ab"
    // from passing as a group below "/a".
    if (group == mount.root || group.starts_with(mount.root + "/"))
        return mount.point + group.substr(mount.root.length());
    errno = ENOENT;
    return std::nullopt;
}

bool onlyRootMayWrite(const struct stat& status)
{
    // Write permission for the group is accepted if that group is 0: mode 0664 passes with root's
    // group and fails with group 100.
    return status.st_uid == 0 && !(status.st_mode & S_IWOTH) && (!(status.st_mode & S_IWGRP) || status.st_gid == 0);
}

// The folder and the files that control its group. The folders of groups below it control only those.
bool onlyRootMayChange(const string& folder)
{
    FileDesc directory = FileDesc::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    struct stat status {};
    if (!directory || fstat(directory.fd(), &status) != 0)
        return false;
    if (!onlyRootMayWrite(status))
        return errno = EPERM, false;
    // closedir closes the descriptor that the stream was made from, so the stream gets a duplicate
    // and directory keeps its own.
    DIR* const entries = fdopendir(dup(directory.fd()));
    if (!entries)
        return false;
    bool rootOnly = true;
    while (const dirent* entry = readdir(entries))
        if (fstatat(dirfd(entries), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(status.st_mode))
            rootOnly = rootOnly && onlyRootMayWrite(status);
    closedir(entries);
    return rootOnly || (errno = EPERM, false);
}

// The group and every group above it, up to the top of the mount.
bool onlyRootMayChangeFrom(const Mount& mount, string folder)
{
    // For "/m/a/b" mounted at "/m" it checks "/m/a/b", "/m/a" and "/m". The folder must lie at or
    // below the mount point, as folderOf makes it.
    for (;; folder = dirname_qv(folder)) {
        if (!onlyRootMayChange(folder))
            return false;
        if (folder.length() <= mount.point.length())
            return true;
    }
}

bool enter(const string& folder)
{
    const string own = string(long(getpid())) + '\n';
    FileDesc processes = FileDesc::open((folder + "/cgroup.procs").c_str(), O_WRONLY);
    return processes && processes.writeAll(own.c_str(), own.length());
}

} // namespace

std::optional<string> enterFirstProcessGroups()
{
    const std::optional<Memberships> first = membershipsOf("1"), own = membershipsOf("self");
    if (!first || !own)
        return string("control groups");
    for (const auto& [hierarchy, group] : *own) {
        const auto wanted = first->find(hierarchy);
        const string controllers = hierarchy.substr(hierarchy.find(':') + 1);
        // Put together before the steps that may fail, so that formatting the text cannot disturb
        // the errno they leave.
        const string what =
            formatted("control group %s%s%s", wanted == first->end() ? group.c_str() : wanted->second.c_str(),
                      controllers.empty() ? "" : " of ", controllers.c_str());
        if (wanted == first->end())
            return errno = ENOENT, what;
        const std::optional<Mount> mount = mountOf(hierarchy);
        const std::optional<string> folder = mount ? folderOf(*mount, wanted->second) : std::nullopt;
        // A process already in the wanted group need not be moved, but the permissions below are
        // checked all the same.
        if (group != wanted->second && !(folder && enter(*folder)))
            return what;
        if (folder && !onlyRootMayChangeFrom(*mount, *folder))
            return what;
    }
    // Reading again shows whether the moves took effect, and also catches a hierarchy that process
    // 1 has and the master lacks.
    if (membershipsOf("self") != first)
        return errno = EPERM, string("control groups");
    return std::nullopt;
}

} // namespace master
