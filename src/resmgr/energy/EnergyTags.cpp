// Reading and removing energy policy tags.
#include "resmgr/energy/EnergyTags.h"

#include "config/Settings.h"
#include "db/Cfgloc.h"
#include "db/ConfigDatabase.h"
#include "db/Tables.h"
#include "db/TxObject.h"
#include "util/Debug.h"
#include "util/UserId.h"

#include <map>
#include <unistd.h>

namespace resmgr {

namespace {

using TagRow = TQVR_EnergyPolicyTag;
using Tags = std::vector<Ref<QvEnergyTag>>;

constexpr long SecondsPerDay = 86400;

// Changes only the wording of the message when a query fails, not which rows are read.
enum class Extent { All, Selected };

// Rows of one user and name make one tag. Nothing unless all rows were read.
std::optional<Tags> selectTags(TxObject& transaction, const SqlCondition& condition, Extent extent)
{
    dprintfx(Debug::Progress, "%s: Query condition: %s\n", __func__, visible(condition.describe()).c_str());
    if (transaction.query<TagRow>(condition, "frequency DESC, userid, energy_tag_name") == SqlError) {
        if (extent == Extent::All)
            dprintfx(Debug::Always, "%s: Failed to query energy policy tag from DB.\n", __func__);
        else
            dprintfx(Debug::Always, "%s: Failed to query energy policy tag from DB with condition: %s\n", __func__,
                     visible(condition.describe()).c_str());
    }

    Tags tags;
    // Finds the tag that a row belongs to. The pointers stay good while `tags` grows, since the
    // vector holds references and the tags themselves do not move.
    std::map<std::pair<long, string>, QvEnergyTag*> known;
    TagRow row;
    SqlStatus status;
    while ((status = transaction.fetch(row)) == SqlSuccess) {
        QvEnergyTag*& tag = known[{row.userid, row.energy_tag_name}];
        // A new key gives a null pointer, so the first row of a tag makes it and sets its user,
        // step and time of last use. By the query's order that is the row with the highest
        // frequency; later rows add only their own figures.
        if (!tag) {
            tag = tags.emplace_back(makeRef<QvEnergyTag>()).get();
            tag->name = row.energy_tag_name;
            tag->uid = static_cast<int>(row.userid);
            tag->user = row.user_name;
            tag->stepId = row.job_step_id;
            tag->lastUsed = row.last_used_time;
        }
        tag->rows.push_back({row.frequency, row.energy, row.energy_variation, row.elapsed_time, row.time_variation});
    }
    if (status == SqlNoData)
        return tags;
    // A list cut short by an error is thrown away whole, so that no caller acts on a tag that has
    // only some of its rows.
    dprintfx(Debug::Always, "%s: Not all energy policy tag records are read out from DB.\n", __func__);
    return std::nullopt;
}

// Ends the transaction either way, by commit or by rollback. Any status but SqlError lets the
// delete go on to the commit.
bool deleteRows(TxObject& transaction, const SqlCondition& condition)
{
    if (transaction.del<TagRow>(condition) != SqlError && transaction.commit() == SqlSuccess)
        return true;
    transaction.rollback();
    return false;
}

// `condition` is a copy on purpose: the user and name added here must not stay in the caller's
// condition, or the next tag would be looked for under two names at once. All rows of the tag go,
// whatever their frequency.
bool removeTag(TxObject& transaction, SqlCondition condition, const QvEnergyTag& tag)
{
    // The tag holds the id as an int, so a large one is negative there: 4294967294 is kept as -2,
    // and the cast through `uid_t` turns it back before it is compared.
    condition.equals("userid", long(static_cast<uid_t>(tag.uid))).equals("energy_tag_name", tag.name);
    dprintfx(Debug::Progress, "%s: Total %d records were found with condition: %s\n", __func__,
             static_cast<int>(tag.rows.size()), visible(condition.describe()).c_str());
    const bool removed = deleteRows(transaction, condition);
    dprintfx(Debug::Always,
             removed ? "%s: Remove the energy policy tag %s.\n" : "%s: Failed to remove the energy policy tag %s.\n",
             __func__, visible(tag.name).c_str());
    return removed;
}

} // namespace

// Reads from the end and counts the dots until a character is neither digit nor dot. "node1.12"
// has one dot and is a job; "node1.12.0" has two and is a step, as the scan stops at the "e". The
// shortest id is of the form "1.5".
IdKind kindOfId(const string& id)
{
    const auto isDigit = [](char letter) { return letter >= '0' && letter <= '9'; };
    if (id.length() < 3 || !isDigit(id[id.length() - 1]))
        return IdKind::Neither;
    int dots = 0;
    for (int index = id.length() - 2; index >= 0 && (isDigit(id[index]) || id[index] == '.'); --index)
        dots += id[index] == '.';
    return dots == 1 ? IdKind::Job : dots == 2 ? IdKind::Step : IdKind::Neither;
}

// The caller owns the connection and gets null on failure. An id below 1 covers both a daemon
// without a database and a failed lookup of the cluster.
std::unique_ptr<DBConnection> EnergyTags::create_db_connection() const
{
    if (_local_cluster_id < 1) {
        dprintfx(Debug::Always, "%s: Invalid local clusterID = %d.\n", __func__, _local_cluster_id.load());
        return nullptr;
    }
    if (debugOn(Debug::Progress) && settings().fromDatabase()) {
        // Looked up for the trace alone; the connection does not use it.
        const CfglocData login = cfglocDataFor(settings().masterFile.dataSource);
        dprintfx(Debug::Progress, "%s: create a db(%s) connection with db=%s, user=%s, schema=%s\n", __func__,
                 login.type.c_str(), login.dsn.c_str(), login.user.c_str(), login.user.c_str());
    }
    std::unique_ptr<DBConnection> connection = connectToConfigDatabase();
    if (connection)
        dprintfx(Debug::Progress, "%s: A new db connection has been established.\n", __func__);
    else
        dprintfx(Debug::Always, "%s: Failed to create a new db connection!\n", __func__);
    return connection;
}

// Empty fields and a deadline of 0 or less set no limit, but the cluster is always part of the
// condition. An unknown user or a malformed id gives nothing instead of a condition without that
// part, which would match more rows than were asked for.
std::optional<SqlCondition> EnergyTags::conditionOf(const TagSelection& selection) const
{
    SqlCondition condition;
    condition.equals("clusterID", long(_local_cluster_id));
    if (!selection.user.empty()) {
        const std::optional<Account> account = getpwnam_qv(selection.user);
        if (!account) {
            dprintfx(Debug::Always, "%s: Failed to get userid with username=%s.\n", __func__,
                     visible(selection.user).c_str());
            return std::nullopt;
        }
        condition.equals("userid", long(account->uid));
    }
    if (!selection.tag.empty())
        condition.equals("energy_tag_name", selection.tag);
    if (selection.deadline > 0)
        condition.below("last_used_time", selection.deadline);

    const string& id = selection.jobOrStep;
    if (id.empty())
        return condition;
    switch (kindOfId(id)) {
    case IdKind::Job:
        // The added dot keeps other jobs out: "node1.12." matches the step "node1.12.0" but not
        // "node1.123.0".
        return condition.beginsWith("job_step_id", id + '.');
    case IdKind::Step:
        return condition.equals("job_step_id", id);
    default:
        dprintfx(Debug::Always, "%s: %s is neither a job id nor a step id.\n", __func__, visible(id).c_str());
        return std::nullopt;
    }
}

// An error and a selection that matches nothing both give an empty list; the log has the
// difference.
Tags EnergyTags::readETagsFromDB(const TagSelection& selection) const
{
    const std::optional<SqlCondition> condition = conditionOf(selection);
    const std::unique_ptr<DBConnection> connection = condition ? create_db_connection() : nullptr;
    if (!connection)
        return {};
    // Declared after the connection that it uses, so it is destroyed first.
    TxObject transaction(*connection);
    const bool all = selection.user.empty() && selection.tag.empty() && selection.jobOrStep.empty();
    return selectTags(transaction, *condition, all ? Extent::All : Extent::Selected).value_or(Tags());
}

// Returns the number of tags, not of rows: a tag stored for five frequencies counts once. Whether
// the sender may delete them is decided before, in `deleteTags`.
int EnergyTags::removeETagsFromDB(const TagSelection& selection) const
{
    std::optional<SqlCondition> condition = conditionOf(selection);
    const std::unique_ptr<DBConnection> connection = condition ? create_db_connection() : nullptr;
    if (!connection)
        return Failed;
    // With this the condition names one user in every case, so a request without a user cannot
    // reach the tags of all users.
    if (selection.user.empty())
        condition->equals("userid", long(getuid()));

    TxObject transaction(*connection);
    const std::optional<Tags> tags = selectTags(transaction, *condition, Extent::Selected);
    if (!tags)
        return Failed;
    if (tags->empty()) {
        dprintfx(Debug::Always, "%s: No energy policy tags were found from DB.\n", __func__);
        return 0;
    }
    Strings names;
    for (const Ref<QvEnergyTag>& tag : *tags) {
        dprintfx(Debug::Always, "Remove Energy Policy Tag: userid=%d, tag name=%s\n", tag->uid,
                 visible(tag->name).c_str());
        names.push_back(tag->name);
    }
    // One delete with the condition of the query covers all the tags, so they are removed together
    // or, after the rollback, not at all.
    if (!deleteRows(transaction, *condition)) {
        dprintfx(Debug::Always, "%s: Failed to remove the energy policy tags %s.\n", __func__,
                 visible(join(names)).c_str());
        return Failed;
    }
    dprintfx(Debug::Always, "%s: Removed the energy policy tags %s.\n", __func__, visible(join(names)).c_str());
    return static_cast<int>(names.size());
}

// Run by the timer of `EnergyManager`. Each stale tag is deleted and committed by itself, so a
// failure neither undoes the earlier removals nor stops the later ones.
void EnergyTags::manage_stale_tag(time_t now) const
{
    const long stale = settings().energy.staleTagDays * SecondsPerDay;
    const std::unique_ptr<DBConnection> connection = stale > 0 ? create_db_connection() : nullptr;
    if (!connection)
        return;
    TxObject transaction(*connection);
    // An empty selection has no user to look up and no id to parse, the two things that can leave
    // `conditionOf` without a result, so it can be dereferenced unchecked.
    const SqlCondition ofCluster = *conditionOf({});
    const Tags tags = selectTags(transaction, ofCluster, Extent::All).value_or(Tags());
    for (size_t index = 0; index < tags.size(); ++index) {
        const Ref<QvEnergyTag>& tag = tags[index];
        const void* const address = tag.get();
        dprintfx(Debug::Progress, "%s: [%zu] = %p\n", __func__, index, address);
        dprintfx(Debug::Progress, "%s:%p:now = %ld,last_used = %ld, stale = %ld, diff = %ld, name=%s\n", __func__,
                 address, long(now), long(tag->lastUsed), stale, long(now - tag->lastUsed), tag->name.c_str());
        // With 7 days `stale` is 604800 seconds: a tag last used 604799 seconds ago stays, one at
        // 604800 goes.
        if (now - tag->lastUsed < stale)
            continue;
        const char* const name = tag->name.c_str();
        if (removeTag(transaction, ofCluster, *tag))
            dprintfx(Debug::Progress, "%s: remove the staled energy tag (%s,%d) from the database!\n", __func__, name,
                     tag->uid);
        else
            dprintfx(Debug::Progress, "%s: ERROR: Can't remove the staled energy tag (%s,%d)!\n", __func__, name,
                     tag->uid);
    }
}

} // namespace resmgr
