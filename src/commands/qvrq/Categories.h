// The columns that -f and -r can show.
#pragma once

#include "commands/cmdutil/Columns.h"
#include "commands/qvrq/StepRecord.h"

#include <span>

namespace qvrq {

// How a value is wanted: for a column of its usual width, for one that grows to fit, or raw.
enum class Form { Narrow, Wide, Raw };

struct Category {
    enum Sizing { Fixed, Widens, Unpadded };

    const char* key;
    const char* help; // null for one that the help leaves out
    DISPLAY_RECORD column;
    Sizing sizing;
    string (*value)(const QVQ_STEP& record, Form form);
    std::vector<QV_Specification> attributes; // that the value is made of
};

using CategoryList = std::vector<const Category*>;

std::span<const Category> allCategories();
// The category of a key, which is written without its "%"; null for an unknown one.
const Category* findCategory(std::string_view key);
// The standard listing's columns. They have no keys.
CategoryList standardCategories();

} // namespace qvrq
