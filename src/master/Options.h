// How the master was called: its options.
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

} // namespace master
