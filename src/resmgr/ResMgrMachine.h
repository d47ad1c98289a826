// The resource manager's record of a machine: whether its daemons are up, and what follows when that changes.
#pragma once

#include "cluster/QvMachine.h"

namespace resmgr {

// Every record of the machine table is one of these. Its own lock guards it.
class ResMgrMachine final : public QvMachine {
public:
    ResMgrMachine();

    static ResMgrMachine& of(Machine& machine) { return static_cast<ResMgrMachine&>(machine); }
    static ResMgrMachine* find(const string& name) { return static_cast<ResMgrMachine*>(find_machine(name)); }
    // All three are in name order. The last is of those whose schedd is up.
    static std::vector<ResMgrMachine*> all() { return QvMachine::all<ResMgrMachine>(); }
    static std::vector<ResMgrMachine*> current();
    static std::vector<ResMgrMachine*> get_active_schedds();

    // These take the locks that they need. The first three answer whether the record could be decoded.
    bool startdInfo(const datum& update);
    bool forwardedStartdInfo(QvStream& stream, ResMgrMachine& regionManager);
    bool scheddInfo(const datum& update);
    void startdShutdown();
    void markHeardFrom();

    // For these the caller holds the machine's lock,
    void resdInit() const;
    void announceAdapters();
    // for these for writing,
    void startd_down();
    // The startd is said to be down. That is to be expected of a node that sleeps, which stays up.
    void startdSaidDown(const char* caller);
    // and for these Queues too.
    void schedd_reset();
    void schedd_down();

private:
    void applyStartdUpdate(int formerConfigTime);
    void announceUpdate(int formerConfigTime);
    void announceStartdDown();
    bool scheddTransitionDue() const { return (scheddState == scheddRunning) != has(ScheddUp); }

    int start_time_stamp = 0; // the startd's start time in the last update
};

} // namespace resmgr
