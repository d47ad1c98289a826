// A machine of the cluster: what the configuration says of it, and what its daemons report.
#pragma once

#include "cluster/MachineAttributes.h"
#include "cluster/QvAdapter.h"
#include "config/Machine.h"
#include "fwork/MachineQueue.h"
#include "sdo/ChangeBits.h"
#include "sdo/Lazy.h"

class QvMachineGroup;

enum ScheddState : int {
    scheddRunning = 0,
    scheddDrained = 1,
    scheddDraining = 2,
    scheddFlushed = 3,
    scheddFlushing = 4,
    scheddShudownWhenDrained = 5,
    scheddShudownWhenFlushed = 6,
    scheddDown = 7,
};

enum PowerStates : int {
    PowerWorking = 1,
    PowerAutoS3 = 2,
    PowerManualS3 = 4,
    PowerStateW2S = 8,
    PowerStateS2W = 16,
    PowerError = 32,
    PowerOff = 64,
    PowerUnknown = 128,
};

inline bool isSuspended(PowerStates state)
{
    return state == PowerAutoS3 || state == PowerManualS3;
}

// Suspended, or on the way there or back: such a node's silence does not take it down.
inline bool isSleeping(PowerStates state)
{
    return state & (PowerAutoS3 | PowerManualS3 | PowerStateW2S | PowerStateS2W);
}

enum RSetSupportType : int { RSET_MCM_AFFINITY = 0, RSET_CONS_CPUS = 1, RSET_NONE = 2 };
enum SmtStateType : int { SMT_DISABLED = 0, SMT_ENABLED = 1, SMT_NOT_SUPPORT = 2, SMT_SMT2 = 3 };

const char* enum_to_string(RSetSupportType type);

// A consumable resource of a machine. Memory is counted in megabytes.
struct QvResource {
    enum Flags : int {
        QVRES_FLAG_RESOURCES_FROM_STARTD = 1,
        QVRES_FLAG_GET_RESOURCES_FROM_STARTD = 2,
        QVRES_FLAG_GENERATED = 4,
    };

    static constexpr std::string_view FromStartdMark = "+";
    static constexpr std::string_view GeneratedMark = "<";

    string name;
    long configured = 0; // the administrator's limit
    long initial = 0;
    long available = 0;
    int flags = 0;

    // What follows the name in listings.
    std::string_view mark() const;
    // "name(total)", with the mark.
    string display() const;
    bool operator==(const QvResource&) const = default;
    bool route(QvStream& stream) { return stream.routeAll(name, initial, available, flags); }
};

// What similar machines have in common. An execution daemon sends it before its machine.
struct MachineHardware {
    string architecture;
    string opsys;
    int cpus = 0;
    long realMemory = 0; // megabytes
    long totalRealMemory = 0;
    long largePageSize = 0; // bytes
    long largePageCount = 0;

    auto operator<=>(const MachineHardware&) const = default;
    bool route(QvStream& stream)
    {
        return stream.routeAll(architecture, opsys, cpus, realMemory, totalRealMemory, largePageSize, largePageCount);
    }
};

// The machine's own lock guards its members. `config` changes only under the configuration lock too.
// A machine whose change bits are set waits on its group's list of changed members, so that a forwarding costs what
// has changed and not what exists. The change bits know whether it waits there.
class QvMachine : public Machine, private ChangeBits::Watcher {
public:
    // What a manager knows about the machine's daemons.
    enum Flag : int {
        Connected = 0x1,
        ScheddUp = 0x2,
        StartdUp = 0x4,
        RegionManagerUp = 0x10,
        SendAll = 0x20,
        HeardFrom = 0x200,
        StartdReported = 0x1000,
    };
    static constexpr const char* Down = "Down";

    struct Startd {
        string state = Down;
        int running = 0;
        int enteredState = 0;
        int startTime = 0;
        int configTime = 0;
        int microseconds = 0;
        int keyboardIdle = 0;
        int customMetric = 0;
        double loadAverage = 0;
        long swapSpace = 0; // kilobytes, as are the next two
        long disk = 0;
        long tmp = 0;
        long freeRealMemory = 0;
        long largePageFree = 0;
        long pagesIn = 0;
        long pagesOut = 0;
        long pagesFreed = 0;
        long pagesScanned = 0;
        RSetSupportType rsetSupport = RSET_NONE;
        SmtStateType smtState = SMT_NOT_SUPPORT;
        Strings steps;
    };
    // What few machines report.
    struct Particulars {
        string subnet;
        string startExpression, suspendExpression, continueExpression, vacateExpression, killExpression;
        string availableCpus;
        Strings mcms;
        Strings reservations;
        double levelDelay = 0;
    };
    struct ScheddCounts {
        int total = 0, idle = 0, pending = 0, starting = 0, running = 0;
        int unexpanded = 0, held = 0, removed = 0, removePending = 0, completed = 0;

        // Those that have been sent to machines, and have not ended there.
        int dispatched() const;
        bool route(QvStream& stream);
        bool operator==(const ScheddCounts&) const = default;
    };
    struct Energy {
        int aware = 0; // 2 when the machine meters its energy
        PowerStates powerState = PowerUnknown;
        PowerStates previousPowerState = PowerUnknown;
        int suspendsToday = 0;
        time_t dayStamp = 0;
        int flag = 0;
        int frequency = 0; // kilohertz
        std::vector<int> supportedFrequencies;
        // Joules that are reported and not yet passed on or counted. Decoding adds to them; forwarding takes them.
        double ac = 0;
        double dc = 0;
        double weeklyAc = 0;
        double totalAc = 0;
    };

    // The table's operations, for a table of these.
    static void useForTable();
    static QvMachine* find(const string& name) { return static_cast<QvMachine*>(find_machine(name)); }
    static QvMachine* get(const string& name) { return static_cast<QvMachine*>(get_machine(name)); }
    static QvMachine& local() { return static_cast<QvMachine&>(Machine::local()); }
    template <class Record = QvMachine>
    static std::vector<Record*> all();
    // For sets of machines.
    static Ref<QvMachine> locate(const string& name) { return get(name); }
    static Ref<QvMachine> allocate(const string& name);

    QV_Type sub_type() const override { return QV_MachineType; }
    const char* type_name() const override { return "QvMachine"; }
    const AttributeTable& attributes() const override;
    ChangeBits* changeBits() override { return &changes; }
    RoutePlan routePlan(QvStream& stream) override;
    bool encode(QvStream& stream) override;
    bool decode(QV_Specification id, QvStream& stream) override;
    void contextReadLock(QvStream*) override;
    void contextUnLock(QvStream*) override;

    bool has(Flag flag) const { return flags & flag; }
    void set(Flag flag, bool on = true)
    {
        flags = on ? flags | flag : flags & ~flag;
        // A forwarding passes over a changed machine that lacks these, and forgets it.
        if (on && flag & (HeardFrom | StartdReported))
            changes.remind();
    }
    const string& getMyRegion() const { return config.region; }
    QvResource* getResource(std::string_view resource);

    // Each setter marks its attribute when the value differs.
    void set_startd_state(const string& state) { changes.update(QV_VarStartdState, startd.state, state); }
    void set_startd_running(int running) { changes.update(QV_VarStartdRunning, startd.running, running); }
    void set_swap_space(long kilobytes) { changes.update(QV_VarSwapSpace, startd.swapSpace, kilobytes); }
    void set_hardware(const MachineHardware& reported);
    void set_power_state(PowerStates state);
    // Everything but the power state, which travels only when it has just been reported or changed.
    void setAllChangeBits();
    void setMachineHeartbeatStatusValue(HeartbeatStatus_t status);
    HeartbeatStatus_t machineHeartbeatStatusValue() const;

    // Takes new values from the configuration, and joins the group that they name. Takes the locks itself.
    void configure(const MachineSettings& from, bool listed);
    bool isListed() const { return _listed; }

    // The queues are made on first use, and need no lock.
    void queueStreamMaster(Ref<OutboundTransAction> transaction);
    void queueStartd(Ref<OutboundTransAction> transaction);
    void queueSchedd(Ref<OutboundTransAction> transaction);
    void queueRegMgr(Ref<OutboundTransAction> transaction);
    void queueLocal(Work work, bool withControl = false);

    MachineSettings config;
    MachineHardware hardware;
    Startd startd;
    Lazy<Particulars> particulars;
    ScheddState scheddState = scheddDown;
    Lazy<ScheddCounts> schedd;
    Energy energy;
    std::vector<QvResource> resources;
    std::vector<QvAdapter> adapters;
    bool refreshAdapterList = false; // the list that comes with this mark is a new, full one
    int flags = 0;
    time_t timeStamp = 0; // of the last update
    time_t regionManagerTimeStamp = 0;
    QvMachineGroup* group = nullptr; // groups, like machines, are never freed
    string groupInstance;
    ChangeBits changes{QV_VarMachineOrigin, QV_VarMachineDCEnergyAccu, this};

protected:
    void init() override;

private:
    struct Queues;

    void changed() final;

    bool decodeAdaptersOfStartd(QvStream& stream);
    void enqueue(Ref<MachineQueue> Queues::*queue, Destination (*destination)(string),
                 Ref<OutboundTransAction> transaction);

    struct Queues {
        Ref<MachineQueue> master, startd, schedd, regionManager;
        Ref<LocalQueue> local;
    };
    Lazy<Queues> _queues;
    HeartbeatStatus_t _heartbeatStatus = HB_UNKNOWN;
    std::atomic<bool> _listed = false; // a stanza names it, or once did
};

template <class Record>
std::vector<Record*> QvMachine::all()
{
    std::vector<Record*> records;
    for (Machine* const machine : Machine::all())
        records.push_back(static_cast<Record*>(machine));
    return records;
}
