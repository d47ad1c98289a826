// What a migration helper prints: messages for the user, then a marker, then its status.
#pragma once

#include "util/Text.h"

namespace master {

class MigrationOutput {
public:
    // Both give the messages among what was added. What may be the beginning of the marker is held back.
    string add(const string& chunk);
    string finish() { return std::exchange(_heldBack, {}); }

    // Empty until the marker has come.
    const string& status() const { return _status; }
    // The return code and each source host's status, up to the first that is no number.
    std::vector<int> numbers() const;

private:
    string _heldBack;
    string _status;
};

} // namespace master
