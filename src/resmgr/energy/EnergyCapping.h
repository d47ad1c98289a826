// Counts the energy that the cluster uses in a week, and tells the administrators when it reaches the cap.
#pragma once

#include "cluster/Energy.h"
#include "cluster/QvMachine.h"
#include "resmgr/energy/EnergyCappingQueue.h"
#include "thread/Timer.h"
#include "util/Hashtable.h"

namespace resmgr {

// A record of the node energy table.
struct NodeEnergyData {
    // What last happened to it, for the trace.
    enum UpdateFlag { Created = 0, Replaced = 1, EnergyAdded = 2, Written = 3 };

    host_energy energy;
    time_t s3_st_time = 0; // when it was last charged as suspended
    int update_flag = Created;
    bool listed = false; // in updated_nodes
};

// Any thread may call it. Lock order: a machine's lock or _queueLock, then capping_lock.
class EnergyCapping {
public:
    static bool EnergyCappingOn();

    // Turns capping on or off, as the settings say. Turning it on restores the week from the file.
    void configure(time_t now);
    // Counts the energy that the machine has reported, once, and updates its totals. Without capping it only forgets
    // the report. The caller holds the machine's lock for writing.
    void takeReport(QvMachine& machine);
    // One cycle: charges the nodes that cannot report, ends the week when it is time, and compares with the cap.
    void capping_monitor(time_t now);
    // A last cycle, whose records are in the file when it returns.
    void shutdown();
    // Null while capping is off.
    Ref<QvEngCappingStats> statistics() const;

    // The nodes that are charged as suspended.
    void addToS3List(const string& node);
    void removeFromS3List(const string& node);
    // Adds those that the machine records show, and answers how many they were. Takes the machines' locks.
    int gatherS3List();

private:
    enum NodeState { Running = 0, Suspended = 1 };

    // Gives false when the file cannot be opened.
    bool open(time_t now);
    void readEnergyQueue(time_t now);
    // Records made before `start` go to `expired`.
    void energyFromQueue(const string& name, const host_energy& energy, time_t start, time_t now, Strings& expired);
    void cleanUpCappingData();
    void EnergyCappingThread();

    // The caller holds capping_lock for writing.
    NodeEnergyData& findNodeEnergy(const string& name, time_t now);
    NodeEnergyData* getNodeEnergy(const string& name);
    const NodeEnergyData& updateNodeEnergy(const string& name, double ac, double dc, NodeState state, time_t now);
    const NodeEnergyData& updateNodeEnergy(const string& name, const host_energy& value, time_t now);
    void setHeaderPtr(host_energy* header);
    void updateEngHeader(double ac, double dc, time_t now);
    void resetEngHeader(bool all, time_t now);
    // Unless it is there already.
    void addNodeToUpdateList(const string& name, NodeEnergyData& record);
    // In joules, for the trace.
    struct Charges {
        double suspended; // all of them together
        double nonCompute;
    };
    Charges chargeSilentNodes(long seconds, time_t now);
    void resetWeek(time_t now);
    // 1 when it was there already, 0 when added.
    int addS3Node(const string& node);
    // Its index before, or -1 when it was not there.
    int removeS3Node(const string& node);

    Semaphore _queueLock;
    std::optional<EnergyCappingQueue> capping_queue; // there while capping is on
    std::optional<time_t> st_time;                   // of the first configuration

    mutable Semaphore capping_lock;
    Hashtable<string, NodeEnergyData> nodes_energy;
    host_energy* queue_header = nullptr; // the cluster's totals, in nodes_energy; null while capping is off
    Strings updated_nodes;               // not yet written, in the order changed
    Strings S3nodelist;                  // in the order added
    double updated_aceng = 0;            // since the last cycle
    double updated_aceng_acc = 0;        // of the week
    time_t last_time = 0;
    int mail_times = 0;

    IntervalTimer _eng_mon_timer{[this] { capping_monitor(time(nullptr)); }};
};

} // namespace resmgr
