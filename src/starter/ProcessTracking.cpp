// Writing to the files of the tracking directory.
#include "starter/ProcessTracking.h"

#include "config/Settings.h"
#include "starter/Messages.h"
#include "util/FileDesc.h"
#include "util/UserId.h"

#include <unistd.h>

namespace starter {

namespace {

constexpr mode_t FileMode = 0644;

bool writeLine(FileDesc& file, const string& text)
{
    const string line = text + '\n';
    return file.writeAll(line.c_str(), line.length());
}

} // namespace

ProcessTracking::ProcessTracking(const string& root) : _directory(root + '/' + getppid() + '/' + getpid()) {}

void ProcessTracking::registerChild(int pid) const
{
    constexpr const char* Function = "int StarterProcess::process_tracking_register_child(int)";
    if (!settings().processTracking)
        return;
    const string path = _directory + "/tasks";
    const EffectiveUser root(RootUid);
    FileDesc tasks = FileDesc::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, FileMode);
    if (!tasks)
        dprintfx(Debug::Always, "%s: Can not open file %s, errno=%d [%s]\n", Function, path.c_str(), errno,
                 errorText(errno));
    else if (!writeLine(tasks, string(pid)))
        dprintfx(Debug::Always, "%s: Can not write file %s with pid = %d, errno=%d [%s]\n", Function, path.c_str(), pid,
                 errno, errorText(errno));
    dprintfx(Debug::Progress, "%s: write pid %d of the child process to file %s\n", Function, pid, path.c_str());
}

void ProcessTracking::resumeForSignal() const
{
    constexpr const char* Function = "void StarterProcess::process_tracking_resume_for_sig()";
    if (!settings().processTracking)
        return;
    const string path = _directory + "/freezer.state";
    const EffectiveUser root(RootUid);
    FileDesc state = FileDesc::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT, FileMode);
    const int result = state && writeLine(state, "THAWED") ? 0 : -1;
    if (!state)
        dprintfx(Debug::Always, "%s: Failed to open %s, errno=%d [%s]\n", Function, path.c_str(), errno,
                 errorText(errno));
    else if (result < 0)
        dprintfx(Debug::Always, "%s: Can not write THAWED to file %s, rc = %d, errno=%d [%s]\n", Function, path.c_str(),
                 result, errno, errorText(errno));
    dprintfx(Debug::Progress, "%s: write THAWED to file %s, return code %d\n", Function, path.c_str(), result);
}

} // namespace starter
