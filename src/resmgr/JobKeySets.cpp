// Finding, assigning and storing job key sets.
#include "resmgr/JobKeySets.h"

#include "fwork/TransAction.h"
#include "resmgr/SpoolFile.h"

#include <climits>
#include <unordered_set>

namespace resmgr {

namespace {

// Gives each name a job key range of its own and keeps the assignments in a spool file. A request
// is answered from memory if it can be, then from the file, and only then by taking the lowest
// free range and saving the list. The map by name and the list of sets change together under one
// lock, which the public methods take and the private ones expect to be held.
enum : QV_Specification { QV_VarJobKeySet_name = 150001, QV_VarJobKeySet_job_key_range_start = 150002 };

constexpr const char* LockLabel = "job_key_set_manager";
constexpr SpoolFile::Kind KeysFile{"keys", "JobKeySetManager", "JobKeySets", "Job Key Sets",
                                   "Job Key Sets file is new and will be initialized to contain no Job Key Sets.\n"};

bool logRouted(bool routed, const char* member, const char* attribute, long id)
{
    // Written out, since __PRETTY_FUNCTION__ would name logRouted here.
    constexpr const char* Operation = "virtual int JobKeySet::routeFastPath(QvStream&)";
    if (routed)
        dprintfx(Debug::Routing, "%s: Routed %s (%ld) in %s\n", dprintf_command(), member, id, Operation);
    else
        dprintfx(Debug::Error, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n", dprintf_command(), attribute, id,
                 Operation);
    return routed;
}

void logSet(const string& name, int rangeStart, const char* remark)
{
    dprintfx(Debug::Progress, "JobKeySet <name=\"%s\", job_key_range_start=0x%x>%s\n", name.c_str(), rangeStart,
             remark);
}

} // namespace

bool JobKeySet::routeFastPath(QvStream& stream)
{
    // The name comes before the range start, and the && stops at the first member that fails, so
    // the range is not routed after a failed name.
    return logRouted(stream.route(name), "_name", "QV_VarJobKeySet_name", QV_VarJobKeySet_name) &&
           logRouted(stream.route(jobKeyRangeStart), "_job_key_range_start", "QV_VarJobKeySet_job_key_range_start",
                     QV_VarJobKeySet_job_key_range_start);
}

JobKeySetManager::JobKeySetManager()
{
    _job_key_sets.notOwner();
    _job_key_sets.donotLocate();
}

void JobKeySetManager::loadJobKeySets(const string& spoolDirectory)
{
    const WriteLock hold(_lock, LockLabel);
    // Kept even if the file cannot be opened, because getJobKeySet opens it again from this
    // directory. Loading therefore has to come before the first request.
    _spool_directory = spoolDirectory;
    SpoolFile file(KeysFile, _spool_directory);
    if (!file)
        return dprintfx(Debug::Always, "loadJobKeySets() ERROR - Stream is not available.\n");
    addSetsOf(file);
    for (const JobKeySet* const set : _job_key_sets)
        logSet(set->name, set->jobKeyRangeStart, "");
}

std::optional<int> JobKeySetManager::getJobKeySet(const string& name)
{
    // A write lock even for a mere lookup, because a miss goes on to add a set. It is held until
    // the save is done, so two threads with the same new name cannot both assign a range.
    const WriteLock hold(_lock, LockLabel);
    if (const std::optional<int> known = locate(name))
        return known;
    dprintfx(Debug::Progress, "getJobKeySet(): \"%s\" requests JobKeySet for the first time.\n", name.c_str());
    SpoolFile file(KeysFile, _spool_directory);
    if (!file) {
        dprintfx(Debug::Always, "getJobKeySet() ERROR - Stream is not available.\n");
        return std::nullopt;
    }
    // Another resource manager may have assigned sets meanwhile.
    addSetsOf(file);
    const std::optional<int> stored = locate(name);
    // A new range is chosen only after the sets of the file were merged, otherwise one already
    // given away there could be taken again.
    return stored ? stored : assign(name, file);
}

void JobKeySetManager::addSetsOf(SpoolFile& file)
{
    ContextList<JobKeySet> stored;
    file.load(stored);
    for (JobKeySet* const set : stored)
        addJobKeySet(set);
}

void JobKeySetManager::addJobKeySet(const Ref<JobKeySet>& set)
{
    // The first range known for a name stays. emplace refuses a second entry, and the list is then
    // left alone too, so reading the file repeatedly adds no duplicates.
    if (_rangeByName.emplace(set->name, set->jobKeyRangeStart).second)
        _job_key_sets.insert_last(set);
}

std::optional<int> JobKeySetManager::locate(const string& name) const
{
    const auto found = _rangeByName.find(name);
    if (found == _rangeByName.end())
        return std::nullopt;
    logSet(name, found->second, " located.");
    return found->second;
}

std::optional<int> JobKeySetManager::firstFreeRange() const
{
    std::unordered_set<long> taken;
    for (const JobKeySet* const set : _job_key_sets)
        taken.insert(set->jobKeyRangeStart);
    // Begins at Width, so 0 is never handed out. With Width and three times Width taken, the
    // answer is twice Width. The long counter can step past INT_MAX, which ends the loop when no
    // range is free.
    for (long start = JobKeySet::Width; start <= INT_MAX; start += JobKeySet::Width)
        if (!taken.contains(start))
            return static_cast<int>(start);
    return std::nullopt;
}

std::optional<int> JobKeySetManager::assign(const string& name, SpoolFile& file)
{
    const std::optional<int> start = firstFreeRange();
    if (!start) {
        dprintfx(Debug::Always, "getJobKeySet() ERROR - Ran out of free JobKeySets.\n");
        return std::nullopt;
    }
    const Ref<JobKeySet> set = makeRef<JobKeySet>();
    set->name = name;
    set->jobKeyRangeStart = *start;
    logSet(name, *start, " assigned for the first time.");
    // Added before the save, which writes the whole list and must include the new set.
    addJobKeySet(set);
    if (file.save(_job_key_sets))
        return start;
    // After a failed save the set is taken out of both list and map, so no caller gets a range
    // that was not stored, and the next request for the name tries again.
    _job_key_sets.delete_elem(set.get());
    _rangeByName.erase(name);
    return std::nullopt;
}

} // namespace resmgr
