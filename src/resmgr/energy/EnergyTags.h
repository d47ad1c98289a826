// The energy policy tags in the configuration database.
#pragma once

#include "cluster/Energy.h"

#include <memory>

class DBConnection;
class SqlCondition;

#include <optional>

namespace resmgr {

// What is empty or 0 does not restrict.
struct TagSelection {
    string user = {};
    string tag = {};
    string jobOrStep = {};
    time_t deadline = 0; // last used before this
};

enum class IdKind { Neither, Job, Step };
// By the dots among the digits at its end: "host.12" is a job, "host.12.0" a step.
IdKind kindOfId(const string& id);

// Nothing is cached, and each operation has a connection of its own, so any thread may call them.
class EnergyTags {
public:
    static constexpr int Failed = -1;

    // A tag's rows run from the highest frequency down. Empty after a failure.
    std::vector<Ref<QvEnergyTag>> readETagsFromDB(const TagSelection& selection) const;
    std::vector<Ref<QvEnergyTag>> readAllETagsFromDB() const { return readETagsFromDB({}); }
    // The number of tag names removed, or Failed. Without a user it removes those of the daemon's own.
    int removeETagsFromDB(const TagSelection& selection) const;
    void manage_stale_tag(time_t now) const;

    std::atomic<int> _local_cluster_id = -1;

private:
    std::unique_ptr<DBConnection> create_db_connection() const;
    std::optional<SqlCondition> conditionOf(const TagSelection& selection) const;
};

} // namespace resmgr
