// How much detail a status query shows.
#pragma once

#include <optional>
#include <string_view>

enum QueryLevel { CLUSTER_LEVEL, MACHINE_GROUP_LEVEL, MACHINE_LEVEL, ACROSS_SUPER_LEVEL, SUPER_LEVEL };

// The level that the word names, in any case.
std::optional<QueryLevel> parseQueryLevel(std::string_view word);
// The level that CORVAL_STATUS_LEVEL names, or else the cluster's.
QueryLevel initialQueryLevel();
