// The stand-in schedd's half of running steps: it places them, first come first served, and serves their starters.
#pragma once

#include "standins/schedd/JobQueue.h"

#include <deque>

namespace standin {

// A step whose file names its hosts runs there at once; any other waits for machines with a free starter. A step
// with a fan-out gives its other nodes level 1. The order "cancel STEP" removes a running step.
// The control lock guards it.
class Dispatch {
public:
    Dispatch(StandIn& daemon, JobQueue& queue) : _daemon(daemon), _queue(queue) {}

    void setUp();

private:
    struct Run {
        Ref<Job> job; // keeps the step, whatever happens to the queue
        Step* step = nullptr;
        std::map<string, Status::state_code> nodes = {};
        std::optional<Status> outcome = {}; // the first final status
        int masterPort = 0;
        bool initiated = false;
    };

    void schedule();
    Strings freeHosts(const Step& step) const;
    void start(Run run);
    bool takeStatus(const Incoming& request);
    void initiate(const Run& run);
    void nodeEnded(Run& run, const Status& status);
    void signalAll(const string& stepId, int signal);

    // Reads a step id. The run has no job when the step does not run.
    Run requestedRun(const Incoming& request);
    bool sendExecutable(const Incoming& request);

    StandIn& _daemon;
    JobQueue& _queue;
    std::deque<Run> _waiting;
    std::map<string, Run> _running;
    std::map<string, int> _busy; // starters, by machine
};

} // namespace standin
