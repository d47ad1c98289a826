// The command line of qvrconfig.
#pragma once

#include "db/ConfigInterface.h"

namespace qvrconfig {

inline constexpr const char* cmdName = "qvrconfig";
// The exit code of most failures.
inline constexpr int Failure = 255;

struct Options {
    ConfigRequest request; // for -i, the items are the files of -f
    bool quiet = false;
    std::optional<string> topologyFile;

    // Ends the command after help, and for a line that it cannot use.
    static Options parse(int argc, char** argv);
};

// One item "keyword=value" for each keyword, however the shell has cut the words. Values may hold blanks and the
// operators ==, !=, >= and <=. Nothing for a value without a keyword.
std::optional<Strings> strings_convert(const Strings& words);

} // namespace qvrconfig
