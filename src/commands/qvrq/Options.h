// The command line of qvrq.
#pragma once

#include "api/Query.h"
#include "commands/cmdutil/Identifiers.h"
#include "commands/qvrq/Categories.h"

namespace qvrq {

inline constexpr const char* MyName = "qvrq";

// Thrown, after the reason has been printed, to end the command.
struct Exit {
    int code;
};

enum MajorDisplayOption { QRY_LONG = 1, QRY_STD = 2, QRY_FF = 4, QRY_RAW = 8, QRY_SUMMARY = 16 };
enum MinorDisplayOption {
    QRY_REGULAR = 1,
    QRY_WLMSTAT = 2,
    QRY_USER = 8,
    QRY_GROUP = 16,
    QRY_CLASSES = 32,
    QRY_TOTAL = 64,
};

struct Options {
    // Acts on -?, -H, -v and -S, which need no configuration. Both passes throw Exit.
    void readFirstPass(int argc, const char* const* argv);
    void readSecondPass(int argc, const char* const* argv);

    bool query_all_jobs() const { return hosts.empty() && users.empty() && !ids; }

    MajorDisplayOption major = QRY_STD;
    MinorDisplayOption minor = QRY_REGULAR;
    bool medium = false;
    bool W_option = false;
    bool Cmd_Debug = false;
    CategoryList categories = standardCategories();
    Strings hosts;
    Strings users;
    std::optional<JobsAndSteps> ids;
};

// Prints the message, which has the program's name as its one argument, and throws Exit.
[[noreturn]] void fail(const char* message);

} // namespace qvrq
