// Reading the configuration, and the base of the records that it makes.
#pragma once

#include "config/Administration.h"
#include "config/Settings.h"
#include "sdo/Context.h"

// A record with a name.
class ConfigContext : public Context {
public:
    const string& getMyName() const { return name; }
    Ref<Element> key() const override { return allocate_string(name); }

    // Set before the record is shared, and never again.
    string name;
};

// Where a configuration that is not in files comes from.
struct ConfigSource {
    ConfigEntries (*keywords)(const MasterFile& masterFile);
    std::vector<Stanza> (*stanzas)(const MasterFile& masterFile);
};

// A record that the configuration holds, or once held.
class QvConfig : public ConfigContext {
public:
    // How often the configuration has been read into records.
    static inline std::atomic<int> global_config_count = 0;

    bool isCurrent() const { return _configCount == global_config_count; }
    void markCurrent() { _configCount = global_config_count.load(); }

    // Both read files or the database, change nothing, and throw QvError.
    static Settings readSettings();
    static Administration readAdministration(const Settings& from);
    static void setDatabaseSource(ConfigSource source);

private:
    std::atomic<int> _configCount = 0;
};
