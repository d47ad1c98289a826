// The cluster's energy account, its coefficients and its energy tags.
#pragma once

#include "fwork/CommandTable.h"
#include "resmgr/energy/EnergyCapping.h"
#include "resmgr/energy/EnergyTags.h"

namespace resmgr {

void addEnergyCommands(CommandTable& commands);

// The daemon owns one.
class EnergyManager {
public:
    // The two steps of every configuration, the second after the database pool is open. `caller` is for the log.
    // The caller holds the configuration lock for writing, and no machine's lock.
    void configure();
    void readCoefficients(const char* caller);

    // Null unless the cluster is energy aware. They never change: a reconfiguration makes new ones.
    Ref<QvCoEfficients> coefficients() const;
    bool energyAware() const { return bool(coefficients()); }
    // Queues them to the collector.
    void forwardEnergyAwareInfo();

    EnergyCapping capping;
    EnergyTags tags;

private:
    mutable Mutex _lock;
    Ref<QvCoEfficients> _coefficients;
    IntervalTimer _eng_timer{[this] { tags.manage_stale_tag(time(nullptr)); }};
};

} // namespace resmgr
