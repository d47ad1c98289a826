// Stands in for the execution daemon.
#pragma once

#include "standins/common/StandIn.h"
#include "standins/startd/HeartbeatSender.h"
#include "standins/startd/Starters.h"

#include <set>

namespace standin {

// Orders: "set Attribute=value...", "report", "silence" ("silence updates" lets the heartbeats go on), "speak" and
// "wake".
class Startd : public StandIn {
public:
    Startd() : StandIn("startd", QV_XactStartd, &Settings::startd, &Ports::startd) {}

    // Sends what has changed. Whoever changes the record holds the control lock and the machine's.
    void report();
    // To the region manager, or without regions to the resource manager.
    void queueToManager(Ref<OutboundTransAction> transaction);
    static bool inRegion() { return !QvMachine::local().getMyRegion().empty(); }

private:
    bool takeOption(const string& option) override;
    void setUp() override;
    void started() override;
    void reconfigured() override;
    void managerChanged(ManagerRole role) override;
    void stopping() override;

    void obeyOrders();
    void measure(QvMachine& machine) const;
    void reportEverything();
    void enterState(const string& state);

    bool _startDrained = false;
    bool _silent = false;
    std::set<QV_Specification> _fixed; // set by order, and so no longer measured
    HeartbeatSender _heartbeats;
    Starters _starters{*this, commands};
    IntervalTimer _updates{[this] { report(); }, IntervalTimer::WithControl};
};

} // namespace standin
