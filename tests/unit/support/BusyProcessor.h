// A processor that the calling thread shares with processes that never stop running, as on a busy machine.
#pragma once

#include <csignal>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class BusyProcessor {
public:
    // The calling thread, and the children that it makes meanwhile, run on its present processor beside `busy` others.
    explicit BusyProcessor(int busy)
    {
        sched_getaffinity(0, sizeof _usual, &_usual);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
        for (int made = 0; made < busy; ++made)
            if (const pid_t spinner = fork(); spinner == 0)
                for (;;)
                    asm volatile("");
            else if (spinner > 0)
                _spinners.push_back(spinner);
    }
    BusyProcessor(const BusyProcessor&) = delete;
    ~BusyProcessor()
    {
        for (const pid_t spinner : _spinners) {
            kill(spinner, SIGKILL);
            waitpid(spinner, nullptr, 0);
        }
        sched_setaffinity(0, sizeof _usual, &_usual);
    }

    size_t size() const { return _spinners.size(); }

private:
    cpu_set_t _usual;
    std::vector<pid_t> _spinners;
};
