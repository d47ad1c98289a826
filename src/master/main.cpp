// The entry point of the master: it moves to the background first.
#include "master/Master.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the master writes to its caller goes through pipes to the process it forked from, which alone writes to the
// caller's streams. So the master never waits on them: a caller who does not read fills only the pipes, and the rest
// of the master's words are dropped.
struct Relay {
    int ends[2][2]; // standard output and standard error, read and write end
    int count;      // 1 where the master keeps the caller's standard error for its log (-t)
};

bool keepsTerminalLog(int argc, char** argv)
{
    for (int index = 1; index < argc; ++index)
        if (strncmp(argv[index], "-t", 2) == 0)
            return true;
    return false;
}

void writeAll(int descriptor, const char* data, ssize_t length)
{
    while (length > 0) {
        const ssize_t written = TEMP_FAILURE_RETRY(write(descriptor, data, length));
        if (written <= 0)
            return;
        data += written;
        length -= written;
    }
}

// Copies the master's words until it has left the terminal, and ends as the master says: by SIGKILL once it has
// started, which its caller knows as a good start, or with the master's own exit code.
[[noreturn]] void relay(pid_t master, Relay pipes, const sigset_t& signals)
{
    // It needs none of root's rights, and may wait on the caller's streams for as long as the caller likes.
    if (setresgid(getgid(), getgid(), getgid()) != 0 || setresuid(getuid(), getuid(), getuid()) != 0)
        _exit(1);
    pollfd watched[3] = {{signalfd(-1, &signals, SFD_CLOEXEC), POLLIN, 0}};
    for (int stream = 0; stream < pipes.count; ++stream) {
        close(pipes.ends[stream][1]);
        watched[stream + 1] = {pipes.ends[stream][0], POLLIN, 0};
    }
    bool started = false;
    for (int open = pipes.count;;) {
        if (int status = 0; open == 0 && started) {
            kill(getpid(), SIGKILL);
        } else if (open == 0 && waitpid(master, &status, WNOHANG) == master) {
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        }
        if (TEMP_FAILURE_RETRY(poll(watched, pipes.count + 1, -1)) < 0)
            _exit(1);
        for (int stream = 0; stream < pipes.count; ++stream) {
            pollfd& words = watched[stream + 1];
            char buffer[4096];
            if (!words.revents)
                continue;
            if (const ssize_t got = TEMP_FAILURE_RETRY(read(words.fd, buffer, sizeof buffer)); got > 0) {
                writeAll(stream + STDOUT_FILENO, buffer, got);
            } else {
                close(std::exchange(words.fd, -1));
                --open;
            }
        }
        if (signalfd_siginfo heard{}; watched[0].revents && read(watched[0].fd, &heard, sizeof heard) == sizeof heard)
            started =
                started || (pid_t(heard.ssi_pid) == master && int(heard.ssi_signo) == master::Master::StartedSignal);
    }
}

// Returns in the child, with the id of the parent, which relays what the child writes to its caller.
pid_t forkIntoBackground(bool keepStderr)
{
    Relay pipes{{}, keepStderr ? 1 : 2};
    for (int stream = 0; stream < pipes.count; ++stream)
        if (pipe2(pipes.ends[stream], O_CLOEXEC) != 0) {
            fprintf(stderr, "%1$s: 2539-477 Cannot fork child process. errno = %2$d\n", master::MasterName, errno);
            _exit(1);
        }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, master::Master::StartedSignal);
    sigaddset(&signals, SIGCHLD);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // Ignored, as a caller may leave it, it would have the kernel reap the master, and the parent wait for ever.
    signal(SIGCHLD, SIG_DFL);

    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        fprintf(stderr, "%1$s: 2539-477 Cannot fork child process. errno = %2$d\n", master::MasterName, errno);
        _exit(1);
    }
    if (child > 0)
        relay(child, pipes, signals);

    for (int stream = 0; stream < pipes.count; ++stream) {
        const int own = stream + STDOUT_FILENO;
        dup2(pipes.ends[stream][1], own);
        fcntl(own, F_SETFL, fcntl(own, F_GETFL) | O_NONBLOCK);
        close(pipes.ends[stream][0]);
        close(pipes.ends[stream][1]);
    }
    setsid();
    return parent;
}

} // namespace

int main(int argc, char** argv)
{
    const bool foreground = (argc > 1 && strncmp(argv[1], "-f", 2) == 0) || getppid() == 0;
    const pid_t waitingParent = foreground ? 0 : forkIntoBackground(keepsTerminalLog(argc, argv));
    (new master::Master(waitingParent))->main(argc, argv);
}
