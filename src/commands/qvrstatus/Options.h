// The command line of qvrstatus.
#pragma once

#include "commands/cmdutil/QueryLevel.h"
#include "util/Text.h"

namespace qvrstatus {

inline constexpr const char* MyName = "qvrstatus";

// Thrown to end the command, once the reason has been printed.
struct Exit {
    int code;
};

enum DisplayFormat {
    STATUS_SHORT_FORMAT,
    STATUS_LONG_FORMAT,
    STATUS_USER_F_FORMAT,
    STATUS_USER_R_FORMAT,
    STATUS_ADAPTER_LONG_FORMAT,
    STATUS_MACH_RES_FORMAT,
    STATUS_MACH_MCM_FORMAT,
    STATUS_REGION_MGR_FORMAT,
    STATUS_SUPER_FORMAT,
};

struct Category;

struct Options {
    // The first pass, which needs no configuration: help, the version and the level. Both throw Exit.
    void readLevel(int argc, const char* const* argv);
    // The second pass: all the rest, and the conflicts.
    void readListing(int argc, const char* const* argv);

    bool has(char option) const { return given.contains(option); }
    bool widensColumns() const { return has('W'); }
    // The standard listing or -f.
    bool listsColumns() const
    {
        return display_choice == STATUS_SHORT_FORMAT || display_choice == STATUS_USER_F_FORMAT;
    }

    string given; // the letters of the options read so far
    QueryLevel query_level = CLUSTER_LEVEL;
    DisplayFormat display_choice = STATUS_SHORT_FORMAT;
    Strings hostlist;
    std::vector<const Category*> format_list;
    std::optional<string> super_group;
};

} // namespace qvrstatus
