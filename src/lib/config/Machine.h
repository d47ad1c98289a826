// A machine as a peer, and the process's table of machines.
#pragma once

#include "config/HostName.h"
#include "config/QvConfig.h"
#include "thread/Locks.h"

enum countType {
    TOTAL_CONNECTIONS = 0,
    FAILED_CONNECTIONS = 1,
    TOTAL_IN_TRANSACTIONS = 2,
    FAILED_IN_TRANSACTIONS = 3,
    TOTAL_OUT_TRANSACTIONS = 4,
    FAILED_OUT_TRANSACTIONS = 5,
};

class TransActionCounter {
public:
    void incrData(countType type) { _counts[type].fetch_add(1, std::memory_order_relaxed); }
    unsigned count(countType type) const { return _counts[type]; }

private:
    std::atomic<unsigned> _counts[FAILED_OUT_TRANSACTIONS + 1] = {};
};

// The table never lets a record go, so a pointer to one that is in it stays good. Its lock, MachineSync, is held only
// inside these operations.
class Machine : public QvConfig {
public:
    using Allocator = Machine* (*)();
    // Makes every record of the table. A daemon sets it before the first look-up.
    static Allocator _allocFcn;

    // Null for a name that the table does not hold.
    static Machine* find_machine(const string& name);
    // Adds a record when there is none. Null for the empty name.
    static Machine* get_machine(const string& name);
    // A record outside the table.
    static Ref<Machine> detached(const string& name);
    static Machine& local();
    // The records of this moment, in name order.
    static std::vector<Machine*> all();
    static int nameCompare(const string& left, const string& right);

    bool isLocal() const { return name == localHostName(); }
    bool isAmong(const HostList& hosts) const { return contains(hosts, name); }
    bool matches(const Element& key) const override { return nameCompare(name, key.text()) == 0; }

    // A machine that has not spoken yet counts as being of this system's version.
    int getLastKnownVersion() const { return _version; }
    void setLastKnownVersion(int version) { _version = version; }

    int get_ref(const char* label) override;
    int rel_ref(const char* label) override;

    TransActionCounter counter;

protected:
    // Runs once for a record that enters the table, before anybody else sees it.
    virtual void init() {}

private:
    std::atomic<int> _version = ProtocolVersion;
};

template <LockType Type>
struct ScopedMachineLock : ScopedLock<Type> {
    explicit ScopedMachineLock(const Machine& machine, std::source_location place = std::source_location::current())
        : ScopedLock<Type>(machine.lock(), {machine.name.c_str(), LockName::Machine}, place)
    {}
};

using MachineReadLock = ScopedMachineLock<ReadLockType>;
using MachineWriteLock = ScopedMachineLock<WriteLockType>;
