// A program's main line.
#include "process/NetProcess.h"

#include "cluster/QvMachine.h"
#include "thread/Dispatcher.h"
#include "thread/Signals.h"
#include "util/Printer.h"

#include <csignal>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Neither end nor stop a daemon that does not register them; a program that does replaces these handlers.
constexpr int HarmlessSignals[] = {SIGTSTP, SIGUSR1, SIGCONT};

// Before the first thread, so that every thread inherits it. A signal that comes early waits for its handler.
void blockHandledSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR2})
        sigaddset(&signals, signal);
    for (const int signal : HarmlessSignals)
        sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// A daemon's callers each hold a descriptor, and their shares are parts of what it may open: as much as the machine
// allows it.
void raiseDescriptorLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void logDescriptorLimit(const char* program)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    dprintfx(Debug::Always, "%s: Runs with at most %llu descriptors.\n", program,
             static_cast<unsigned long long>(limit.rlim_cur));
}

// One thread makes a record and another frees it, so with a heap for each thread every one would grow to hold all the
// jobs. And left alone, the allocator raises its thresholds to the largest block that was ever freed, and keeps it.
void tuneAllocator()
{
    constexpr int LargeBlock = 256 * 1024;
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, LargeBlock);
    mallopt(M_TRIM_THRESHOLD, 4 * LargeBlock);
}

} // namespace

NetProcess::NetProcess(Threading threading, QV_RouteDaemon origin) : _threading(threading)
{
    OutboundTransAction::transactionOrigin = origin;
    QvMachine::useForTable();
}

void NetProcess::main(int argc, char** argv)
{
    program_invocation_short_name = const_cast<char*>(myName());
    Printer::printToStderr();
    Signals::ignore(SIGPIPE);
    initialize(argc, argv);
    if (_threading == MultiThreaded) {
        raiseDescriptorLimit();
        tuneAllocator();
        blockHandledSignals();
        Thread::enableThreading();
    }
    try {
        const ConfigReadLock configuration;
        config();
        if (_threading == MultiThreaded)
            logDescriptorLimit(myName());
        for (const int signal : HarmlessSignals)
            Signals::handle(signal, [] {});
        set_sigs();
        startThreads();
    } catch (const QvError& error) {
        dprintfx(Debug::Error | Debug::Severe, "%s", error.explain().c_str());
        exitNow(1);
    }
    if (_threading == MultiThreaded)
        Signals::serve();
    Signals::serveOnDispatcher();
    Dispatcher::run();
}

void NetProcess::exitNow(int status)
{
    fflush(stdout);
    _exit(status);
}
