// Writing the checkpoint control file.
#include "starter/CkptCntlFile.h"

#include "job/Step.h"
#include "starter/Messages.h"

namespace starter {

bool writeTaskGeometry(const Step& step, string& message)
{
    constexpr int Flags = O_WRONLY | O_CREAT | O_TRUNC;
    const string path = pathIn(step.stepVars.ckpt->ckptDir, step.stepVars.ckpt->ckptFile) + "/control";
    string lines;
    step.traverseTaskInstances(
        [&](const TaskInstance& instance) { lines.appendf("%d %s\n", instance.id, instance.machine.c_str()); });

    // The directory is the user's, and a FIFO there must not hold the starter up.
    FileDesc file = FileDesc::open(path.c_str(), Flags | O_NONBLOCK, 0644);
    if (file && file.writeAll(lines.c_str(), lines.length()) && file.close() == 0)
        return true;
    message = cannotOpen(path, Flags);
    return false;
}

} // namespace starter
