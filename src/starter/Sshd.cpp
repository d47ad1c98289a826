// An ssh daemon on request, so that the step's tasks can reach this node.
#include "fwork/Listener.h"
#include "starter/JobMgr.h"
#include "starter/UserConnection.h"

#include <algorithm>
#include <unistd.h>

namespace starter {

namespace {

enum Refusal { NoAnswer = -1, NoReadyTask = -7, NoPort = -8, StepTerminated = -9 };

int findSSHDportToUse()
{
    const EffectiveUser root(RootUid); // the test binds the port, which may be a privileged one
    const std::vector<int>& ports = settings().sshdPorts;
    const auto free = std::ranges::find_if_not(ports, daemon_running);
    return free == ports.end() ? NoPort : *free;
}

void removePidFile(const string& path)
{
    const EffectiveUser root(RootUid);
    unlink(path.c_str());
}

bool awaitPidFile(const string& path)
{
    constexpr int Looks = 10;
    constexpr long Pause = 100;
    for (int look = 0; look < Looks; ++look) {
        if (access(path.c_str(), F_OK) == 0)
            return true;
        dprintfx(Debug::Progress, "%1$s: 2512-034 File %2$s not found.\n", comp_name, path.c_str());
        Thread::sleep(Pause);
    }
    return false;
}

} // namespace

void JobMgr::runSSHD(FileDesc socket)
{
    UserConnection connection(std::move(socket));
    if (const int reply = startSSHD(); reply != NoAnswer)
        connection.stream.sendRecord(reply);
}

// Its port, or a refusal.
int JobMgr::startSSHD()
{
    if (status_mgr.isTerminated()) {
        dprintfx(Debug::Always, "%s Request to start task failed, step is already terminated.\n", step_id);
        return StepTerminated;
    }
    TaskInstance* const instance = status_mgr.tasks().firstReady();
    if (!instance) {
        dprintfx(Debug::Always, "%s Request to start task failed, no tasks are in ready state.\n", step_id);
        return NoReadyTask;
    }
    const int port = findSSHDportToUse();
    if (port < 0) {
        dprintfx(Debug::Always, "%s: No port was available to use for the sshd process.\n",
                 "virtual void JobMgr::runSSHD(int)");
        return NoPort;
    }

    // Every sshd of the step writes the same file.
    const string pidFile = formatted("/var/run/sshd.Corval.%s.pid", step_id);
    removePidFile(pidFile);
    const Strings words{"/usr/sbin/sshd", "-p", string(port), "-o", "PidFile=" + pidFile, "-D"};
    auto sshd = std::make_unique<StarterProcess>(StarterProcess::SSHD, *this, instance);
    sshd->task_cmd = join(words);
    const StarterProcess* const process =
        startAs("root", std::move(sshd), StarterProcess::argumentsFor(words, env.getSshdEnv()));
    if (!process) {
        stepError(cannotFork("parallel task"));
        return NoAnswer;
    }
    dprintfx(Debug::Always, "%s sshd process started, command = %s (pid=%d process count=%d).\n", step_id,
             process->task_cmd.c_str(), process->pid(), processCount());
    status_mgr.mpichTaskStarted(*instance);
    return awaitPidFile(pidFile) ? port : NoPort;
}

} // namespace starter
