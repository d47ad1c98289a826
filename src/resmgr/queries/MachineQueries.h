// The queries about machines, machine groups, regions and the cluster.
#pragma once

#include "cluster/QvMachineGroup.h"
#include "resmgr/queries/UserCommand.h"

#include <unordered_set>

namespace resmgr {

// Sends the machines that are configured and have reported, each once.
class QueryMachines : public Query {
public:
    QueryMachines() : Query("QueryMachines", "machines") {}

private:
    bool answer() override;
    bool sendNamed(const string& name);
    bool sendMembers(const QvMachineGroup& group);
    bool sendOnce(QvMachine& selected);
    bool send(QvMachine& selected);

    std::unordered_set<const QvConfig*> _done; // machines and groups
};

// Sends the groups that the configuration names, each once. A machine's name stands for its group.
class QueryMachineGroup : public Query {
public:
    QueryMachineGroup() : Query("QueryMachineGroup", "machine group") {}

private:
    bool answer() override;
    bool send(QvMachineGroup* group);

    std::unordered_set<const QvMachineGroup*> _done;
};

class QueryRegions : public Query {
public:
    QueryRegions() : Query("QueryRegions", "regions") {}

private:
    bool answer() override;
    bool sendRegions();
};

// Sends the cluster's counts, or its energy coefficients, or its capping statistics.
class QueryClusters : public Query {
public:
    QueryClusters() : Query("QueryClusters", "clusters") {}

private:
    bool answer() override;
    bool sendCluster();
    void sendCoefficients();
    void sendCappingStatistics();
};

} // namespace resmgr
