// What a step asks for: consumable resources, adapters and affinity, and the networks that it was given.
#pragma once

#include "util/String.h"

#include <cstdint>
#include <vector>

class QvStream;

inline constexpr const char* ConsumableCpus = "ConsumableCpus";
inline constexpr const char* ConsumableMemory = "ConsumableMemory";
inline constexpr const char* ConsumableVirtualMemory = "ConsumableVirtualMemory";
inline constexpr const char* ConsumableLargePageMemory = "ConsumableLargePageMemory";

struct QvResourceReq {
    string name;
    long amount = 0;

    // The three kinds of memory are counted in bytes.
    bool isMemory() const;
    bool route(QvStream& stream);
    bool operator==(const QvResourceReq&) const = default;
};

using ResourceReqList = std::vector<QvResourceReq>;

// The amount of one resource, whose name is compared without regard to case.
long amountOf(const ResourceReqList& requirements, std::string_view name);

struct AdapterReq {
    enum Subsystem : int { IP = 0, US = 1 };
    enum Sharing : int { SHARED = 0, STEP_SHARED = 1, NOT_SHARED = 2 };
    enum Level : int { LOW = 0, AVERAGE = 1, HIGH = 2 };
    static constexpr const char* SharingWords[] = {"shared", "step_shared", "not_shared"};
    static constexpr const char* LevelWords[] = {"LOW", "AVERAGE", "HIGH"};

    string name; // of an adapter or a network type
    string protocol;
    Subsystem subsystem = IP;
    Sharing sharing = SHARED;
    Level commLevel = AVERAGE;
    int instances = 1;
    int rcxtBlocks = 0;
    bool bulkTransfer = false; // takes one more block

    // "(sn_all,MPI,US,shared,AVERAGE,instances=1,rcxtblks=0)"
    string format() const;
    bool route(QvStream& stream);
    bool operator==(const AdapterReq&) const = default;
};

struct QvNetworkUsage {
    enum Subsystem : int { US = 0, IP = 1 }; // not an adapter request's numbers

    std::uint64_t networkId = 0;
    std::uint16_t instances = 0;
    string protocols;
    Subsystem subsystem = US;
    std::uint16_t windows = 0;
    std::uint32_t adapterMemory = 0;
    int immediateSendBuffers = 0;
    int collectiveGroups = 0;
    int endPoints = 0;

    bool isUS() const { return subsystem == US; }
    bool route(QvStream& stream);
    bool operator==(const QvNetworkUsage&) const = default;
};

// The cores or processors that each task wants.
struct PCoreReq {
    enum Unit : int { Nothing = 0, Core = 1, Cpu = 2 };

    Unit unit = Nothing;
    int count = 0;
    int cpusPerCore = 0;
    int parallelThreads = 0;

    // "core(2)"; empty when nothing is wanted.
    string to_string() const;
    bool route(QvStream& stream);
    bool operator==(const PCoreReq&) const = default;
};

// The resource set that a step wants.
struct RSetReq {
    enum Type : int { RSET_MCM_AFFINITY = 0, RSET_CONS_CPUS = 1, RSET_USER_DEFINED = 2, RSET_NONE = 3 };
    enum AffinityOption_t : int {
        MCM_UNSPECIFIED = 0,
        MCM_MEM_REQ,
        MCM_MEM_PREF,
        MCM_MEM_NONE,
        MCM_SNI_REQ,
        MCM_SNI_PREF,
        MCM_SNI_NONE,
        MCM_ACCUMULATE,
        MCM_DISTRIBUTE,
    };
    static constexpr const char* OptionNames[] = {"",
                                                  "MCM_MEM_REQ",
                                                  "MCM_MEM_PREF",
                                                  "MCM_MEM_NONE",
                                                  "MCM_SNI_REQ",
                                                  "MCM_SNI_PREF",
                                                  "MCM_SNI_NONE",
                                                  "MCM_ACCUMULATE",
                                                  "MCM_DISTRIBUTE"};

    Type type = RSET_NONE;
    string name; // of a user-defined set
    AffinityOption_t memoryOption = MCM_UNSPECIFIED;
    AffinityOption_t adapterOption = MCM_UNSPECIFIED;
    AffinityOption_t taskOption = MCM_UNSPECIFIED;
    PCoreReq cores;

    bool needsAffinity() const { return type != RSET_NONE; }
    bool needsMemAffinity() const { return memoryOption == MCM_MEM_REQ || memoryOption == MCM_MEM_PREF; }
    bool route(QvStream& stream);
    bool operator==(const RSetReq&) const = default;
};

// The enumerator's own name; empty for an option that is not specified.
const char* enum_to_string(RSetReq::Type type);
const char* enum_to_string(RSetReq::AffinityOption_t option);

// The processors that a task instance runs on.
struct CpuUsage {
    std::vector<int> cpus;

    // "0,1"
    string to_string() const;
    bool route(QvStream& stream);
    bool operator==(const CpuUsage&) const = default;
};
