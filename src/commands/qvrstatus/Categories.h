// The categories of -f and -r.
#pragma once

#include "commands/cmdutil/Columns.h"

#include <span>

namespace qvrstatus {

struct MACH_STATUS_SHORT;

struct Category {
    using Value = string (*)(const MACH_STATUS_SHORT&);

    const char* key; // what follows the "%"
    const char* help;
    DISPLAY_RECORD column;
    Value raw;
    Value cell = raw;
    // When any machine's value is large, the whole column has this width.
    bool (*isLarge)(const MACH_STATUS_SHORT&) = nullptr;
    int largeWidth = 0;
};

inline constexpr std::string_view NameKey = "n";

std::span<const Category> categories();
// Null for an unknown key.
const Category* findCategory(std::string_view key);

} // namespace qvrstatus
