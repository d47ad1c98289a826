// The cluster as a whole.
#pragma once

#include "cluster/QvMachineGroup.h"
#include "cluster/QvRegion.h"

#include <memory>

enum : QV_Specification {
    QVR_ClusterCounts = 4100,
    QVR_ClusterListedMachines = 4101,
    QVR_ClusterMachineAbsentList = 4107,
    QVR_ClusterGetUnavailableMachineList = 4108,
    QV_VarQvClusterResourceManager = 17252,
};

// The process's own is made from the administration file, and the configuration lock guards it. The answer to a
// query is another, made by consolidate_machine_info.
class QvCluster : public Context {
public:
    // A machine on which a daemon that runs there is down, drained, draining, flushed or suspended.
    struct UnavailableMachine {
        string name;
        bool startdRunsHere = false;
        bool scheddRunsHere = false;
        string startdState;
        int startdRunning = 0;
        ScheddState scheddState = scheddDown;

        bool operator==(const UnavailableMachine&) const = default;
        bool route(QvStream& stream)
        {
            return stream.routeAll(name, startdRunsHere, scheddRunsHere, startdState, startdRunning, scheddState);
        }
    };

    static QvCluster& this_cluster();

    QV_Type sub_type() const override { return QV_ClusterType; }
    const AttributeTable& attributes() const override;

    // Brings the machine, group and region records in line. Those that are left out stay, but are no longer current.
    void configure(const Administration& administration);
    // What a machine without a stanza gets; null before the first configuration. Needs no lock.
    std::shared_ptr<const MachineSettings> unlistedMachines() const;
    // The names of the machines that have a stanza or a group, in name order.
    const Strings& get_machine_list() const { return _machineList; }
    // Those of them that run a master.
    const Strings& masterNames() const { return _masterNames; }

    const std::vector<Ref<QvRegion>>& regions() const { return _regions; }
    QvRegion* getRegion(const string& name) const;
    bool checkRegionManager(const string& region, const string& machine) const;
    bool isAnyRegionsManager(const Machine& machine) const;

    // Fills the members below from the machine table.
    void consolidate_machine_info();

    string resourceManager;
    int listedMachines = 0; // those with a stanza or a group, unless they are submit-only
    DaemonCounts counts;    // without submit-only machines
    Strings absent;         // listed, and never heard from
    std::vector<UnavailableMachine> unavailable;

private:
    void configureRegions(const std::vector<RegionSettings>& configured);

    mutable Mutex _defaultsLock;
    std::shared_ptr<const MachineSettings> _unlistedMachines;
    Strings _machineList;
    Strings _masterNames;
    std::vector<Ref<QvRegion>> _regions;
    std::map<string, Ref<QvRegion>> _everyRegion; // removed ones too, so that pointers stay good
};
