// Where a serial step differs from any other.
#include "starter/SerialMgr.h"

#include "config/HostName.h"

#include <sys/utsname.h>
#include <unistd.h>

namespace starter {

void SerialMgr::updateTaskPids(const std::vector<int>& pids)
{
    if (TaskInstance* const instance = masterInstanceOf(the_step); instance && !pids.empty())
        attachProcess(*instance, pids.front());
}

void SerialMgr::setCkptVars()
{
    if (vars().isCheckpointable())
        env.setCkptFile();
    env.setCkptState(vars().isCheckpointable() ? "yes" : "no");
}

void SerialMgr::initMasterTask()
{
    updateTaskPids({getpid()});
    JobMgr::initMasterTask();
}

void SerialMgr::terminateTasks(int signal)
{
    if (the_job->isInteractive())
        return JobMgr::terminateTasks(signal);
    if (StarterProcess* const process = findProcess(StarterProcess::MASTER_TASK)) {
        dprintfx(Debug::Always, "%s Sending signal %d to the serial process (%d).\n", step_id, signal, process->pid());
        process->signalProcessGroup(signal);
    }
}

void SerialMgr::describeStep(LocalMailer& mail) const
{
    utsname system{};
    uname(&system);
    appendField(mail, "Job Step Type:", "NonParallel");
    appendField(mail, "Machine Name:", localHostName());
    appendField(mail, "Architecture:", system.machine);
    appendField(mail, "Operating System:", system.sysname);
}

} // namespace starter
