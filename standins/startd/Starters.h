// The stand-in startd's half of running steps: it starts their starters, and serves them.
#pragma once

#include "job/Job.h"
#include "standins/common/StandIn.h"

#include <list>
#include <memory>

namespace standin {

class Startd;
class StarterChild;

// Orders:
//   prestart      starts a starter that waits for the next step, and prints its pid
//   starter STEP  prints the pid of the step's starter
// A starter that ends without a final report is followed by one in recovery mode. The control lock guards it all.
class Starters {
public:
    Starters(Startd& daemon, const CommandTable& commands);
    ~Starters();

    void setUp();
    void openSocket();

private:
    struct RunningStep {
        Ref<Job> job;
        int level = 0;
        pid_t starter = 0;
        bool recovering = false;

        Step& step() const { return *job->getFirstJobStep(); }
        Status& status() const { return step().addMachine(QvMachine::local()); }
    };

    bool takeStep(const Incoming& request);
    bool passOrder(const Incoming& request);
    bool passSocket(const Incoming& request);
    bool sendStep(const Incoming& request);
    bool takeStatus(const Incoming& request);
    bool endTrackedProcesses(const Incoming& request);

    RunningStep* find(const string& stepId);
    pid_t launch(Strings options);
    void starterEnded(pid_t pid);
    void finish(const string& stepId);
    void tellScheduler(const RunningStep& running) const;
    void reportSteps();

    Startd& _daemon;
    ListenInfo _socket;
    std::map<string, RunningStep> _steps;
    std::map<pid_t, std::unique_ptr<StarterChild>> _children;
    std::list<pid_t> _waiting;
};

} // namespace standin
