// The user proxy's command line.
#pragma once

#include "job/JobCommandFile.h"

namespace schedd {

struct ProxyOptions {
    enum Flag {
        BecomeUser = 0x1,
        Work = 0x2,
        Read = 0x4,
        Write = 0x8,
        Delete = 0x10,
        Parse = 0x20,
        Version = 0x40,
    };

    // The arguments after the program's name. Nothing when they cannot be used.
    static std::optional<ProxyOptions> parse(const Strings& arguments);

    bool has(int flags) const { return (up_flags & flags) != 0; }
    // The one argument that tells the second stage what to do.
    string taskWord() const;

    int up_flags = 0;

    // From the parse word
    Submission submission;
    int step_count = 0;
    int filter_tx_code = 0;

private:
    bool take(const string& option, const Strings& arguments);
    bool takeParseWord(const string& word);
    bool set(int flags, int conflicts);
};

} // namespace schedd
