// The list of active scheduler daemons, which the resource manager's master keeps for the scheduling side.
#pragma once

#include "cluster/QvMachine.h"
#include "thread/Timer.h"

namespace master {

class ScheddLiaison {
public:
    // Asks the resource manager often at first, and then more and more rarely.
    void startAsking();
    // The same, beginning at once.
    void askNow();
    void stopAsking() { theScheddHostTimer.update_interval(0); }

    void setActiveSchedds(std::vector<const QvMachine*> machines);
    // Each call begins one further on, which spreads the askers. The caller holds the configuration lock.
    Strings getActivePublicSchedds();

private:
    void ask();
    bool receiveList(QvStream& stream);

    Mutex active_schedd_lock;
    std::vector<const QvMachine*> active_schedd_hosts;
    size_t active_schedd_cursor = 0; // where the next answer begins to look
    IntervalTimer theScheddHostTimer{[this] { ask(); }, IntervalTimer::WithControl};
};

} // namespace master
