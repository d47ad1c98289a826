// The configuration in the form in which the database holds it.
#pragma once

#include "config/Administration.h"
#include "config/Settings.h"
#include "db/TxObject.h"

struct StanzaId {
    static constexpr const char* MachineKind = "machine";
    static constexpr const char* GroupKind = "machine_group";

    string kind;
    string name;

    // These spell kind and name as they are stored.
    static StanzaId of(const string& kind, const string& name);
    static StanzaId machine(const string& name) { return of(MachineKind, name); }
    static StanzaId defaultMachine() { return machine(Administration::DefaultName); }

    string describe() const { return kind + '=' + name; }
    bool operator==(const StanzaId&) const = default;
    auto operator<=>(const StanzaId&) const = default;
};

// Everything is a stanza. The keywords of the configuration file stand, in capitals, in the stanzas of the default
// machine, of machine groups and of machines, beside those of the administration file, which are in small letters.
// The operations throw QvError for data that cannot be used.
class StoredConfig {
public:
    static constexpr const char* MachineList = "machine_list";
    using Values = std::map<string, string>;

    // Nothing when the database fails. The second reads only what the settings of that host come from.
    static std::optional<StoredConfig> read(TxObject& transaction);
    static std::optional<StoredConfig> readFor(TxObject& transaction, const string& host);
    // Writes the stanzas that differ from those of `before`, which the database holds.
    bool write(TxObject& transaction, const StoredConfig& before) const;

    static string storedKeyword(const string& keyword);
    // An empty value is a value.
    void set(const StanzaId& id, const ConfigEntry& entry);
    static StanzaId idOf(const Stanza& stanza);
    void add(const Stanza& stanza);
    // Adds a configuration file and the administration file that it names.
    void addFile(const MasterFile& masterFile, const string& path);

    // As the files would give them. A machine has the default's settings, then its group's, then its own.
    ConfigEntries settingsOf(const string& host) const;
    std::vector<Stanza> administration() const;
    // That every machine could start from it.
    void check(const MasterFile& masterFile) const;

    std::map<StanzaId, Values> stanzas;

private:
    bool readRows(TxObject& transaction, const SqlCondition& condition);
    ConfigEntries settingsIn(const std::vector<StanzaId>& lineage) const;
};

// The machines of a group's stanza.
HostList membersOf(const StoredConfig::Values& group);
// Throws QvError when the stanza's kind or name, the keyword or the value holds a line end or a NUL byte.
void requireOneLine(const StanzaId& id, const string& keyword = {}, const string& value = {});
