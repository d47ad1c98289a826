// The words for the query levels.
#include "commands/cmdutil/QueryLevel.h"

#include "util/Text.h"

#include <cstdlib>

// Finds a query level by comparing the whole word, in any case, with a fixed table, so
// abbreviations match nothing. The default from the environment takes the same path, and an
// unknown word there silently gives CLUSTER_LEVEL.
std::optional<QueryLevel> parseQueryLevel(std::string_view word)
{
    static constexpr std::pair<const char*, QueryLevel> Levels[] = {
        {"CLUSTER", CLUSTER_LEVEL}, {"MACHINE_GROUP", MACHINE_GROUP_LEVEL},
        {"MACHINE", MACHINE_LEVEL}, {"ACROSS_SUPER", ACROSS_SUPER_LEVEL},
        {"SUPER", SUPER_LEVEL},
    };
    for (const auto& [name, level] : Levels)
        if (equalIgnoringCase(word, name))
            return level;
    return std::nullopt;
}

QueryLevel initialQueryLevel()
{
    return parseQueryLevel(string(getenv("CORVAL_STATUS_LEVEL"))).value_or(CLUSTER_LEVEL);
}
