// The skeleton of every program that serves requests.
#pragma once

#include "fwork/CommandTable.h"

// One object in a process, made by its main function and never destroyed: the process ends through exit.
class NetProcess {
public:
    NetProcess(const NetProcess&) = delete;
    NetProcess& operator=(const NetProcess&) = delete;
    virtual ~NetProcess() = default;

    // Calls initialize, config, set_sigs and startThreads, the last three with the configuration lock held for
    // reading, and then serves signals and requests.
    [[noreturn]] void main(int argc, char** argv);
    // Ends the process at once. Other threads may be running, so no destructor does.
    [[noreturn]] static void exitNow(int status);

    virtual const char* myName() const = 0;

protected:
    enum Threading { SingleThreaded, MultiThreaded };

    NetProcess(Threading threading, QV_RouteDaemon origin);

    // The options and the command table.
    virtual void initialize(int argc, char** argv) = 0;
    virtual void config() = 0;
    virtual void set_sigs() {}
    // Opens the listeners.
    virtual void startThreads() {}

    CommandTable commands;

private:
    const Threading _threading;
};
