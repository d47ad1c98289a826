// The listings of the cluster level, and the region listing.
#pragma once

#include "cluster/Energy.h"
#include "cluster/QvCluster.h"
#include "commands/qvrstatus/MachineListings.h"

namespace qvrstatus {

struct ResourceManagers {
    string configured; // the first of the list
    string active;     // the one that answered

    bool alternateServes() const { return active != configured; }
    // Says who serves. There is no line end after the last name.
    string text() const;
};

void DisplayClusterShortFormat(const QvCluster& cluster, const Regions& regions, const ResourceManagers& managers);
void DisplayClusterLongFormat(const QvCluster& cluster, const Regions& regions, const ResourceManagers& managers,
                              const Options& options);
void DisplayRegionFormat(const QvRegion& region);
void DisplayEnergyCappingStatusShort(const QvEngCappingStats& statistics);
void DisplayEnergyCoeffsStatusShort(const QvCoEfficients& coefficients);

} // namespace qvrstatus
