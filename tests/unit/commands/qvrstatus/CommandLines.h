// The options that a command line gives.
#pragma once

#include "commands/qvrstatus/Options.h"

namespace qvrstatus {

inline Options optionsOf(const char* line)
{
    const Strings words = split(line);
    std::vector<const char*> argv{MyName};
    for (const string& word : words)
        argv.push_back(word.c_str());
    Options options;
    options.readLevel(static_cast<int>(argv.size()), argv.data());
    options.readListing(static_cast<int>(argv.size()), argv.data());
    return options;
}

} // namespace qvrstatus
