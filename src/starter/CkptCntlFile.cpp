// Writing the checkpoint control file.
#include "starter/CkptCntlFile.h"

#include "job/Step.h"
#include "starter/Messages.h"
#include "util/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace starter {

namespace {

// The subdirectory was claimed for the step's owner, but its folder may be one that others write to: only the owner's
// own directory is written into, reached without a link at its end.
FileDesc openOwnersFolder(const string& path)
{
    FileDesc folder = FileDesc::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (folder && fstat(folder.fd(), &status) == 0 && status.st_uid == geteuid())
        return folder;
    if (folder)
        errno = EPERM;
    return {};
}

} // namespace

bool writeTaskGeometry(const Step& step, string& message)
{
    constexpr int Flags = O_WRONLY | O_CREAT | O_TRUNC;
    const string folder = pathIn(step.stepVars.ckpt->ckptDir, step.stepVars.ckpt->ckptFile);
    const string path = folder + "/control";
    string lines;
    step.traverseTaskInstances(
        [&](const TaskInstance& instance) { lines.appendf("%d %s\n", instance.id, instance.machine.c_str()); });

    // A link there or a second name of a file is not written through, and a FIFO does not hold the starter up. Only
    // what is taken is emptied.
    FileDesc file;
    if (const FileDesc opened = openOwnersFolder(folder))
        file = openPlainFile(formatted("/proc/self/fd/%d/control", opened.fd()), Flags & ~O_TRUNC, 0644);
    if (file && ftruncate(file.fd(), 0) == 0 && file.writeAll(lines.c_str(), lines.length()) && file.close() == 0)
        return true;
    message = cannotOpen(path, Flags);
    return false;
}

} // namespace starter
