// Configuration files made from the stanzas of a cluster topology file.
#pragma once

#include "util/Text.h"

namespace qvrconfig {

struct GeneratedConfig {
    string configuration;
    string administration;
    int count = 0; // of "qv-config" and "qv-regions" stanzas
};

bool is_label_line(const string& line);
// The two paths only go into the texts. A NUL byte in a line that it takes is refused, as QvError.
GeneratedConfig gen_tmp_configs(const string& topologyText, const string& topologyPath, const string& adminPath);

// Removes its file when it goes.
class TemporaryFile {
public:
    // Both throw QvError.
    explicit TemporaryFile(const string& stem);
    void write(const string& content) const;
    TemporaryFile(const TemporaryFile&) = delete;
    ~TemporaryFile();

    const string& path() const { return _path; }

private:
    string _path;
};

class TopologyConfig {
public:
    // Throws QvError, and GiveUp after a refusal of the topology file's stanzas.
    explicit TopologyConfig(const string& topologyPath);

    bool isEmpty() const { return _count == 0; }
    const string& path() const { return topology_config.path(); }

private:
    const TemporaryFile topology_config{"/tmp/Corval_config"};
    const TemporaryFile topology_admin{"/tmp/Corval_admin"};
    int _count = 0;
};

} // namespace qvrconfig
