// Machine groups, and the counts over a set of machines.
#pragma once

#include "cluster/QvMachine.h"

#include <map>

struct DaemonCounts {
    int machines = 0;
    int startdTotal = 0, startdAvailable = 0, startdStandby = 0, runningTasks = 0;
    int startdDown = 0, startdSuspend = 0, startdIdle = 0, startdRunning = 0, startdBusy = 0;
    int scheddTotal = 0, scheddAvailable = 0;
    int scheddsDown = 0, scheddsDrained = 0, scheddsDraining = 0, scheddsRunning = 0;
    QvMachine::ScheddCounts steps;

    // The caller holds the machine's lock.
    void add(const QvMachine& machine);
    bool operator==(const DaemonCounts&) const = default;
    bool route(QvStream& stream);
};

enum : QV_Specification {
    QVR_MachineGroupName = 3900,
    QVR_MachineGroupCounts = 3901,
    QVR_MachineGroupRange = 3926,
    QVR_MachineGroupFeatureList = 3927,
    QVR_MachineGroupConfiguredClassList = 3928,
    QVR_MachineGroupMachineMode = 3929,
    QVR_MachineGroupMaxStarters = 3930,
    QVR_MachineGroupPoolList = 3931,
    QVR_MachineGroupExplicitlyDefinedMachines = 3936,
    QVR_MachineGroupReservationPermitted = 3937,
    QVR_MachineGroupPrestartedStarters = 3938,
    QVR_MachineGroupRegion = 3939,
    QVR_MachineGroupMaxDstgStarters = 3940,
    QVR_MachineGroupMachineSpeed = 3941,
    QVR_MachineGroupIsland = 3942,
};

// Every machine is in one. Those that no stanza groups share a generated one for each region, named "+" and the region.
// Groups are never freed. The group's lock guards the public members; the members, the changed members and the
// instances have a lock of their own, which is taken last of all.
class QvMachineGroup : public QvConfig {
public:
    static QvMachineGroup* find_machine_group(const string& name);
    // The group of a machine with these settings, made if need be.
    static QvMachineGroup& of(const MachineSettings& machine);
    // In name order.
    static std::vector<QvMachineGroup*> all();

    QV_Type sub_type() const override { return QV_MachineGroupType; }
    const AttributeTable& attributes() const override;
    bool is_generated_machine_group() const { return name.starts_with("+"); }

    // In name order.
    std::vector<QvMachine*> memberMachines() const;
    void addMember(QvMachine& machine);
    void removeMember(QvMachine& machine);
    void setAllMachineChangeBits();
    // Empties the list of the members whose change bits were set, and passes each of them in name order, under its lock
    // for writing. One that changes again meanwhile is passed now or by the next call.
    void takeChangedMembers(const std::function<void(QvMachine&)>& visit);
    // Brings `counts` up to date. Takes the locks itself.
    void consolidate_machine_info();

    // Members with the same hardware form an instance. The caller holds the machine's lock for writing.
    void attach_machine_group_instance(QvMachine& machine);
    void leaveInstance(QvMachine& machine);

    MachineSettings config;
    string range;
    Strings explicitMachines;
    DaemonCounts counts;

private:
    friend class QvMachine;
    struct QvMachineGroupInstance {
        MachineHardware hardware;
        int members = 0;
    };

    // The machine's lock is held for these two.
    void joinChangedMembers(QvMachine& machine);
    void leaveChangedMembers(QvMachine& machine);

    mutable Semaphore memberMachinesLock;
    std::map<string, QvMachine*> _members;
    std::vector<QvMachine*> _changedMembers; // in the order of their first change since the last take
    std::map<string, QvMachineGroupInstance> _instances;
    int _instancesMade = 0;
};
