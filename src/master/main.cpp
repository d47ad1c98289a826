// The entry point of the master: it moves to the background first.
#include "master/Master.h"

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Returns in the child, with the id of the parent. A master that starts well kills that; any other is waited for.
pid_t forkIntoBackground()
{
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        fprintf(stderr, "%1$s: 2539-477 Cannot fork child process. errno = %2$d\n", master::MasterName, errno);
        _exit(1);
    }
    if (child == 0) {
        setsid();
        return parent;
    }
    int status = 0;
    TEMP_FAILURE_RETRY(waitpid(child, &status, 0));
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

} // namespace

int main(int argc, char** argv)
{
    const bool foreground = (argc > 1 && strncmp(argv[1], "-f", 2) == 0) || getppid() == 0;
    const pid_t waitingParent = foreground ? 0 : forkIntoBackground();
    (new master::Master(waitingParent))->main(argc, argv);
}
