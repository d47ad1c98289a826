// The file in which the week's energy account outlives the daemon.
#pragma once

#include "util/Text.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

struct MDB_env;

namespace resmgr {

// In joules. The file holds it byte for byte.
struct host_energy {
    double ac_eng = 0; // of the week
    double dc_eng = 0;
    double ac_eng_accu = 0;
    double dc_eng_accu = 0;
    std::int32_t m_flag = 0; // 1 when the last amount was a suspended node's charge
    std::int32_t padding = 0;
    std::int64_t first_update_time = 0;
    std::int64_t last_update_time = 0;
    std::int64_t reset_time = 0;

    void add(double ac, double dc, time_t now);
    void resetValue(time_t now);
    bool operator==(const host_energy&) const = default;
};
static_assert(sizeof(host_energy) == 64);

// Node names and their values, each name once.
using EnergyRecords = std::vector<std::pair<string, host_energy>>;

// Used by one thread at a time. Opens the file when it is made; while the file is not open, every operation tries
// again and does nothing. A link or a file with a second name in its place is not opened. A file whose header gives
// pages of an unsound size, or claims more of them than the database may grow to, or whose records a child process
// cannot read through and copy, counts as damaged and is left as it is. Otherwise the copy, which the child wrote
// beside it with its owner and mode, takes its place, and only the copy is written.
class EnergyCappingQueue {
public:
    static constexpr const char* EnergyQueueName = "QvEngQueue";

    explicit EnergyCappingQueue(string fileName);
    EnergyCappingQueue(const EnergyCappingQueue&) = delete;
    ~EnergyCappingQueue();

    bool opened() const { return eng_database != nullptr; }

    // Shows each record to `visit`, which must not change the file.
    bool scan(const std::function<void(const string& name, const host_energy& energy)>& visit);
    // Each is one transaction, which is on the disk when it returns true.
    bool store(const EnergyRecords& records);
    bool removeExpired(const Strings& names);

private:
    bool openDatabase();
    template <class Operation>
    bool transact(unsigned flags, Operation operation);

    const string _file_name;
    MDB_env* eng_database = nullptr;
};

} // namespace resmgr
