// Signals, delivered as ordinary calls.
#pragma once

#include "thread/Thread.h"

class Signals {
public:
    // Blocks the signal in this thread and those that it starts later, and keeps its handler for delivery.
    static void handle(int signal, Work handler);
    static void ignore(int signal);
    // Runs the handlers on the calling thread, one at a time and without locks, for ever.
    [[noreturn]] static void serve();
    // Runs them on the dispatcher instead.
    static void serveOnDispatcher();
    // Before an exec: no signal stays blocked or ignored. System calls only.
    static void restoreDefaults();
};
