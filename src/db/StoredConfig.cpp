// Between the files' form of the configuration and the database's.
#include "db/StoredConfig.h"

#include "config/HostName.h"
#include "db/Tables.h"
#include "util/Debug.h"

#include <algorithm>
#include <cctype>

namespace {

// Converts the configuration between stanzas of text and rows of TQV_Config, by way of a map from
// stanza to keywords and values. addFile, add and set fill the map from files, read and readFor
// fill it from the database, and write stores the stanzas that differ from an earlier state.
// settingsOf and administration turn it back into entries for the parsers. Settings and
// administration keywords share a stanza's values and are told apart by case alone, so keywords
// must pass through storedKeyword on their way in.
constexpr const char* RegionKind = "region";
constexpr const char* TopologyRegionLabel = "qv-regions";
constexpr const char* AdminFileKeyword = "ADMIN_FILE";

// Upper case marks a setting, lower case an administration keyword.
bool isSetting(const string& storedKeyword)
{
    return isupper(storedKeyword[0]);
}

string placeOf(const StanzaId& id)
{
    return "stanza " + id.describe();
}

// Takes one half of a stanza's values, the settings or the rest. The stanza stands as the place of
// each entry, where entries from a file have file and line.
ConfigEntries entriesOf(const StanzaId& id, const StoredConfig::Values& values, bool settings)
{
    ConfigEntries entries;
    for (const auto& [keyword, value] : values)
        if (isSetting(keyword) == settings)
            entries.push_back({keyword, value, placeOf(id)});
    return entries;
}

SqlCondition rowsOf(const StanzaId& id)
{
    return SqlCondition().equals("kind", id.kind).equals("stanza", id.name);
}

// The names may themselves hold line ends, so they go through oneLine to keep the message whole.
[[noreturn]] void refuseToStore(const StanzaId& id, const string& keyword, const char* reason)
{
    throw QvError(formatted("%1$s: The stanza %2$s%3$s %4$s.\n", dprintf_command(), oneLine(id.describe()).c_str(),
                            keyword.empty() ? "" : (", keyword " + stripped(oneLine(keyword))).c_str(), reason));
}

// The masters serve every stored text as part of a line of the configuration, and the listings show it so: a text that
// the configuration text would read back otherwise, as a keyword or a stanza that nobody gave, is not stored.
void requireStorable(const StanzaId& id, const string& keyword, const string& value)
{
    requireOneLine(id, keyword, value);
    // The text is tried in a stanza of its own with at most this one keyword. An empty keyword
    // tests the stanza's heading alone.
    Stanza written{id.name, id.kind, {}, {}};
    if (!keyword.empty())
        written.entries.push_back({keyword, value, {}});
    if (!readsBack(written))
        refuseToStore(id, keyword,
                      "would not read back from the configuration text as it is written, so it cannot be stored");
}

bool insertStanza(TxObject& transaction, const StanzaId& id, const StoredConfig::Values& values)
{
    const auto insert = [&](const StoredConfig::Values::value_type& value) {
        requireStorable(id, value.first, value.second);
        return transaction.insert(TQV_Config{id.kind, id.name, value.first, value.second}) == SqlSuccess;
    };
    // The first insert writes a row with empty keyword and value, which keeps a stanza that has no
    // keywords. Text that cannot be stored throws, while a failed insert stops the rest and gives
    // false.
    return insert({}) && std::ranges::all_of(values, insert);
}

std::vector<Stanza> readAdministrationFile(const string& path)
{
    std::vector<Stanza> stanzas = readStanzas(path);
    // Such a stanza comes without a kind; with this one, idOf can tell it from the others by its
    // "name" entry.
    for (Stanza& stanza : stanzas)
        if (stanza.kind.empty() && equalIgnoringCase(stanza.name, TopologyRegionLabel))
            stanza.kind = RegionKind;
    // Checked here too, while the messages can still name file and line.
    Administration::parse(stanzas);
    return stanzas;
}

} // namespace

// A line end would start a keyword or a stanza of its own, and a NUL byte would cut the text short.
void requireOneLine(const StanzaId& id, const string& keyword, const string& value)
{
    for (const string* const text : {&id.kind, &id.name, &keyword, &value})
        if (holdsLineEnd(*text))
            refuseToStore(id, keyword, "holds a line end or a NUL byte, which cannot be stored");
}

// Brings an id to one spelling, since the map and the rows are searched by it. Kinds become lower
// case and machines get their full host name, but other names keep their case: kind "Class" with
// name "Big" gives "class" and "Big".
StanzaId StanzaId::of(const string& kind, const string& name)
{
    if (!equalIgnoringCase(kind, MachineKind))
        return {lowerCase(kind), name};
    const bool isDefault = equalIgnoringCase(name, Administration::DefaultName);
    return {MachineKind, isDefault ? Administration::DefaultName : formFullHostname(name)};
}

// Adds to what is already held, so that readFor can gather its parts by several calls.
bool StoredConfig::readRows(TxObject& transaction, const SqlCondition& condition)
{
    if (transaction.query<TQV_Config>(condition) != SqlSuccess)
        return false;
    for (TQV_Config row; transaction.fetch(row) == SqlSuccess;) {
        // Naming the stanza creates it, even when its only row is the one with the empty keyword.
        Values& values = stanzas[{row.kind, row.stanza}];
        if (!row.keyword.empty())
            values[row.keyword] = row.setting;
    }
    return true;
}

std::optional<StoredConfig> StoredConfig::read(TxObject& transaction)
{
    StoredConfig stored;
    return stored.readRows(transaction, {}) ? std::optional(std::move(stored)) : std::nullopt;
}

// Reads just what settingsOf needs for this host. All groups are read, because only their member
// lists tell which of them hold it.
std::optional<StoredConfig> StoredConfig::readFor(TxObject& transaction, const string& host)
{
    StoredConfig stored;
    const bool complete = stored.readRows(transaction, rowsOf(StanzaId::defaultMachine())) &&
                          stored.readRows(transaction, SqlCondition().equals("kind", StanzaId::GroupKind)) &&
                          stored.readRows(transaction, rowsOf(StanzaId::machine(host)));
    return complete ? std::optional(std::move(stored)) : std::nullopt;
}

// Expects `before` to be what the database holds, and leaves the commit to the caller. A stanza
// that differs is replaced whole: if before has A and B, and this has a changed A and a new C,
// then A and B are deleted, and A and C inserted. The deletions come first, since they would
// otherwise take the new rows of A as well.
bool StoredConfig::write(TxObject& transaction, const StoredConfig& before) const
{
    const auto differsIn = [](const StoredConfig& other, const StanzaId& id, const Values& values) {
        const auto found = other.stanzas.find(id);
        return found == other.stanzas.end() || found->second != values;
    };
    for (const auto& [id, values] : before.stanzas)
        if (differsIn(*this, id, values) && transaction.del<TQV_Config>(rowsOf(id)) != SqlSuccess)
            return false;
    for (const auto& [id, values] : stanzas)
        if (differsIn(before, id, values) && !insertStanza(transaction, id, values))
            return false;
    return true;
}

string StoredConfig::storedKeyword(const string& keyword)
{
    return Settings::isKeyword(keyword) ? upperCase(keyword) : lowerCase(keyword);
}

void StoredConfig::set(const StanzaId& id, const ConfigEntry& entry)
{
    const string keyword = storedKeyword(entry.keyword);
    // Settings belong to machines and groups only; in a stanza of another kind the keyword is an
    // error.
    if (isSetting(keyword) && id.kind != StanzaId::MachineKind && id.kind != StanzaId::GroupKind)
        throw entry.error("unknown keyword " + entry.keyword);
    if (keyword == AdminFileKeyword)
        throw entry.error(keyword + " has no meaning in the database");
    // A later entry replaces an earlier one of the same keyword, in whatever case either was
    // written.
    stanzas[id][keyword] = entry.value;
}

// The regions of a topology file all have one label, and are told apart by their "name".
StanzaId StoredConfig::idOf(const Stanza& stanza)
{
    const ConfigEntry* const name = stanza.kind == RegionKind ? findEntry(stanza.entries, "name") : nullptr;
    return StanzaId::of(stanza.kind, name ? name->value : stanza.name);
}

void StoredConfig::add(const Stanza& stanza)
{
    const StanzaId id = idOf(stanza);
    // Records a stanza without entries too, and leaves the values of one already held.
    stanzas.try_emplace(id);
    for (const ConfigEntry& entry : stanza.entries)
        set(id, entry);
}

void StoredConfig::addFile(const MasterFile& masterFile, const string& path)
{
    const ConfigEntries given = readEntries(path);
    ConfigEntries all = settingsIn({StanzaId::defaultMachine()});
    all.insert(all.end(), given.begin(), given.end());
    // Parsed along with the defaults already held, and before anything is set, so that a throw
    // here leaves the map as it was.
    const Settings parsed = Settings::parse(masterFile, all);

    // The path of the administration file is used below but not stored; set would throw for it.
    for (const ConfigEntry& entry : given)
        if (!equalIgnoringCase(entry.keyword, AdminFileKeyword))
            set(StanzaId::defaultMachine(), entry);
    if (!parsed.adminFile.empty())
        for (const Stanza& stanza : readAdministrationFile(parsed.adminFile))
            add(stanza);
}

// A group without a machine list has no members.
HostList membersOf(const StoredConfig::Values& group)
{
    HostList members;
    if (const auto list = group.find(StoredConfig::MachineList); list != group.end())
        parseValue(list->second, members);
    return members;
}

// Orders the entries from general to particular: the default machine, then the groups that list
// the host, then the host's own stanza.
ConfigEntries StoredConfig::settingsOf(const string& host) const
{
    const StanzaId own = StanzaId::machine(host);
    std::vector<StanzaId> lineage{StanzaId::defaultMachine()};
    // Relies on ids being ordered by kind first. The empty name starts the walk at the first
    // group, and the first id of another kind ends it.
    for (auto group = stanzas.lower_bound({StanzaId::GroupKind, {}});
         group != stanzas.end() && group->first.kind == StanzaId::GroupKind; ++group)
        if (contains(membersOf(group->second), own.name))
            lineage.push_back(group->first);
    lineage.push_back(own);
    return settingsIn(lineage);
}

ConfigEntries StoredConfig::settingsIn(const std::vector<StanzaId>& lineage) const
{
    ConfigEntries entries;
    // Stanzas that are not stored are passed over, so a lineage may name a host or group that has
    // none.
    for (const StanzaId& id : lineage)
        if (const auto stanza = stanzas.find(id); stanza != stanzas.end())
            std::ranges::move(entriesOf(id, stanza->second, true), std::back_inserter(entries));
    return entries;
}

std::vector<Stanza> StoredConfig::administration() const
{
    std::vector<Stanza> all;
    // A stanza with settings alone still appears, with no entries, so that the parser learns of
    // it.
    for (const auto& [id, values] : stanzas)
        all.push_back({id.name, id.kind, placeOf(id), entriesOf(id, values, false)});
    return all;
}

void StoredConfig::check(const MasterFile& masterFile) const
{
    const Administration parsed = Administration::parse(administration());
    for (const auto& [id, values] : stanzas) {
        if (entriesOf(id, values, true).empty())
            continue;
        const auto machine = parsed.machines.find(id.name);
        const string group = machine == parsed.machines.end() ? string() : machine->second.group;
        // Settings are parsed as they would combine, so a machine m in group g is tried as
        // default, g, m. Without a group the name is empty, and settingsIn passes over that id
        // unless such a stanza is stored.
        Settings::parse(masterFile, settingsIn({StanzaId::defaultMachine(), {StanzaId::GroupKind, group}, id}));
    }
}
