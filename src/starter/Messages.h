// What heads the starter's log lines and messages, and the messages that several stages share.
#pragma once

#include "util/Debug.h"

#include <cerrno>

namespace starter {

// The first field of every message for the user.
inline constexpr const char* comp_name = "Corval_starter";
// The short id of the step, at the head of log lines.
inline const char* step_id = "<Uninitialized Job>";

// The counts of networks that the parallel environment asks for.
inline constexpr DebugFlags NetworkDebug = 0x80000000000;

// A wait status in its three parts.
struct WaitStatus {
    explicit WaitStatus(int status) : termsig(status & 0x7f), coredump(status & 0x80), retcode(status >> 8 & 0xff) {}

    int termsig;
    int coredump;
    int retcode;
};

const char* localName();
// The name itself when it is absolute.
string pathIn(const string& directory, const string& name);

// What the messages call a task's standard files, by their descriptors.
inline constexpr const char* StreamNames[] = {"stdin", "stdout", "stderr"};

// A standard file of the step that the user cannot open. The detail names the file and says why.
string cannotOpenStream(const char* stream, const string& detail);

// All of these report errno.
string cannotFork(const char* what);
string cannotChdir(const char* kind, const string& directory);
string cannotCreate(const char* kind, const string& directory);
string cannotOpen(const string& file, int mode);
string cannotListen(const string& path);

} // namespace starter
