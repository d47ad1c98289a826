// The blocks of job keys that the schedds are given, once and for all.
#pragma once

#include "sdo/ContextList.h"

#include <optional>
#include <unordered_map>

namespace resmgr {

class SpoolFile;

// A schedd's machine and the first key of its block. No set has a key of its own, so decoding appends every one.
class JobKeySet : public Context {
public:
    static constexpr int Width = 0x10000;

    QV_Type sub_type() const override { return QV_JobKeySetType; }
    Ref<Element> key() const override { return allocate_int(0); }
    bool encode(QvStream&) override { return false; }
    bool routeFastPath(QvStream& stream) override;

    string name;
    int jobKeyRangeStart = 0;
};

// Keeps the sets in the spool file "keys". Its operations take its lock, and may wait seconds for the file's.
class JobKeySetManager {
public:
    JobKeySetManager();

    void loadJobKeySets(const string& spoolDirectory);
    // The start of that schedd's block, which is assigned and saved on first request. Nothing when that fails.
    std::optional<int> getJobKeySet(const string& name);

private:
    void addSetsOf(SpoolFile& file);
    void addJobKeySet(const Ref<JobKeySet>& set);
    std::optional<int> locate(const string& name) const;
    std::optional<int> firstFreeRange() const;
    std::optional<int> assign(const string& name, SpoolFile& file);

    Semaphore _lock;
    string _spool_directory = "/tmp/spool";
    ContextList<JobKeySet> _job_key_sets;
    std::unordered_map<string, int> _rangeByName;
};

} // namespace resmgr
