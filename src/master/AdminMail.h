// The master's mails to the administrators, none of which waits for its delivery, and its topic in the error log.
#pragma once

#include "util/String.h"

#include <cstdint>

namespace master {

inline constexpr const char* ProblemSubject = "Corvalle Problem\n";
// The topic of the error log entries about starting up, the configuration and the daemons; each role has its own.
inline constexpr uint32_t StartupErrorLog = 0x7E329831;

// Adds that many of the last lines of the master's log.
void mail_to_admin(const string& subject, const string& message, int lines = 0);
// `death` says how the daemon ended.
void obituary(const string& death, const string& name, const string& log);
void mail_exceeded_restarts_per_hour(const string& name, int limit);

// Reads from the end of the file, however large it is.
string lastLines(const string& path, int lines);

} // namespace master
