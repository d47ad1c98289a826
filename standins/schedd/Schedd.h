// Stands in for the scheduler daemon.
#pragma once

#include "standins/common/StandIn.h"
#include "standins/schedd/Dispatch.h"
#include "standins/schedd/JobQueue.h"

namespace standin {

// Orders: "set Attribute=value...", "reset", "silence" and "speak".
class Schedd : public StandIn {
public:
    Schedd() : StandIn("schedd", QV_XactSchedd, &Settings::schedd, &Ports::schedd) {}

    // Sends what has changed. Whoever changes the record holds the control lock and the machine's.
    void report();

    JobQueue queue{*this};

private:
    void setUp() override;
    void started() override;
    void reconfigured() override;
    void managerChanged(ManagerRole role) override;
    void stopping() override;

    void reportEverything();
    void enterState(ScheddState state);

    Dispatch _dispatch{*this, queue};
    bool _silent = false;
    IntervalTimer _updates{[this] { report(); }, IntervalTimer::WithControl};
};

} // namespace standin
