// Finding and reading a migration helper's status.
#include "master/MigrationOutput.h"

#include <cstdio>

namespace master {

namespace {

// Cuts a helper's output at the marker, even when the marker arrives in pieces: the messages go
// back to the caller, and the rest gathers as the status that numbers() reads.
constexpr std::string_view Marker = "$$qv_klcr-migrate:";

} // namespace

string MigrationOutput::add(const string& chunk)
{
    if (!_status.empty()) {
        _status += chunk;
        return {};
    }
    const string text = finish() + chunk;
    if (const int marker = text.find(Marker); marker >= 0) {
        _status = text.substr(marker + 1);
        return text.substr(0, marker);
    }
    // The empty beginning fits any text, so the loop ends at 0 at the latest. Text ending in
    // "$$qv" stops it at 4, and those 4 characters wait for the next chunk.
    size_t doubtful = Marker.size() - 1;
    while (!text.ends_with(Marker.substr(0, doubtful)))
        --doubtful;
    _heldBack = Marker.substr(0, doubtful);
    return text.substr(0, text.length() - int(doubtful));
}

std::vector<int> MigrationOutput::numbers() const
{
    std::vector<int> values;
    if (const int bar = _status.find('|'); bar >= 0)
        for (const string& token : split(_status.substr(bar), "|")) {
            int value = 0;
            // Nine characters at most, so the value cannot overflow an int.
            if (std::sscanf(token.c_str(), "%9d", &value) != 1)
                break;
            values.push_back(value);
        }
    return values;
}

} // namespace master
