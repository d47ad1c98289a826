// Signal delivery through signalfd.
#include "thread/Signals.h"

#include "thread/Dispatcher.h"
#include "util/FileDesc.h"

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// The system lets anybody in a process's session send it SIGCONT, and a user's tasks are in their starter's. Only
// kill vouches for the sender's id.
bool isStrangersContinue(const signalfd_siginfo& received)
{
    return received.ssi_signo == SIGCONT &&
           (received.ssi_code != SI_USER || (received.ssi_uid != 0 && received.ssi_uid != getuid()));
}

struct Handlers {
    Handlers() { sigemptyset(&signals); }

    // A failed or short read runs no handler. The descriptor yields only signals in the mask, and
    // handle() stores a handler before adding its signal there.
    void deliverOne()
    {
        signalfd_siginfo received{};
        if (source.readAll(&received, sizeof received) && !isStrangersContinue(received))
            bySignal[received.ssi_signo]();
    }

    sigset_t signals;
    Work bySignal[NSIG];
    FileDesc source;
};

Handlers& handlers()
{
    // Never freed, so a thread still delivering signals while the process exits finds it intact.
    static auto* const instance = new Handlers();
    return *instance;
}

void deliverOnDispatcher()
{
    Dispatcher::register_fd(handlers().source.fd(), Dispatcher::Readable, [] {
        handlers().deliverOne();
        deliverOnDispatcher();
    });
}

} // namespace

void Signals::handle(int signal, Work handler)
{
    handlers().bySignal[signal] = std::move(handler);
    sigaddset(&handlers().signals, signal);
    // Blocking keeps a signal pending until the descriptor reads it. The mask covers the calling
    // thread and those it starts later, so other threads should come after this.
    pthread_sigmask(SIG_BLOCK, &handlers().signals, nullptr);
    ::signal(signal, SIG_DFL);
}

void Signals::ignore(int signal)
{
    ::signal(signal, SIG_IGN);
}

void Signals::serve()
{
    handlers().source = FileDesc(signalfd(-1, &handlers().signals, SFD_CLOEXEC));
    for (;;)
        handlers().deliverOne();
}

void Signals::serveOnDispatcher()
{
    // Non-blocking, so that a wake-up with nothing to read cannot stall the dispatcher.
    handlers().source = FileDesc(signalfd(-1, &handlers().signals, SFD_CLOEXEC | SFD_NONBLOCK));
    deliverOnDispatcher();
}

// Process::start() calls this in the child before the exec, since ignored signals and the blocked
// mask would carry over into the new program.
void Signals::restoreDefaults()
{
    for (int signal = 1; signal < NSIG; ++signal)
        ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}
