// How the master was called: its options, its user and its environment.
#pragma once

#include "util/String.h"

namespace master {

struct Options {
    enum VersionReport { None, Scheduler, ResourceManager };

    // Answers -v, -c and a wrong call itself, and then ends the process. So it does when a caller who is neither root
    // nor an administrator gives an option that passes by the start-up checks or keeps the caller's folder, terminal or
    // session.
    static Options parse(int argc, char** argv, bool privileged);

    string program;
    string coredumpDirectory;
    VersionReport FullVersion = None;
    bool drain_startd = false;
    bool NotFlag = false; // start no daemons
    bool quietmode = false;
    bool Master_Recycle = false;
    bool TermLog = false;
};

// Becomes root in every respect, works in the root folder, and keeps nothing of a caller who is no administrator, not
// even the resource limits. Ends the process when it was not given root's rights. Call it before there is a second
// thread. Answers whether the caller was root or an administrator.
bool takeOverFromCaller(const char* program);

} // namespace master
