// Writing the checkpoint control file.
#include "starter/CkptCntlFile.h"

#include "job/Step.h"
#include "starter/Messages.h"
#include "util/Files.h"

#include <unistd.h>

namespace starter {

bool writeTaskGeometry(const Step& step, string& message)
{
    constexpr int Flags = O_WRONLY | O_CREAT | O_TRUNC;
    const string path = pathIn(step.stepVars.ckpt->ckptDir, step.stepVars.ckpt->ckptFile) + "/control";
    string lines;
    step.traverseTaskInstances(
        [&](const TaskInstance& instance) { lines.appendf("%d %s\n", instance.id, instance.machine.c_str()); });

    // The directory may be one that others write to: a link there or a second name of a file is not written through,
    // and a FIFO does not hold the starter up. Only what is taken is emptied.
    FileDesc file = openPlainFile(path, Flags & ~O_TRUNC, 0644);
    if (file && ftruncate(file.fd(), 0) == 0 && file.writeAll(lines.c_str(), lines.length()) && file.close() == 0)
        return true;
    message = cannotOpen(path, Flags);
    return false;
}

} // namespace starter
