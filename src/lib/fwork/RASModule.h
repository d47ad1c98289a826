// Reliability records: a daemon's reports that another daemon is down.
#pragma once

#include "thread/Timer.h"
#include "util/FileDesc.h"
#include "util/Mutex.h"
#include "util/String.h"

#include <atomic>

enum RASMessageType_t { RAS_ERROR = 0, RAS_WARN = 1, RAS_INFO = 2, RAS_TRACE = 3 };

namespace RasEvent {

inline constexpr const char* ScheddDown = "QV001000";
inline constexpr const char* StartdDown = "QV001001";
// The resource manager's for a region manager, and the master's for the central manager.
inline constexpr const char* ManagerDown = "QV001003";
inline constexpr const char* ResourceManagerDown = "QV001004";
inline constexpr const char* RegionManagerDown = "QV001005";

} // namespace RasEvent

struct RASMsg {
    string eventID;
    string subject;
    string node;
    string message;
    string reporter = {}; // this machine and this program, when empty
    RASMessageType_t msgtype = RAS_ERROR;

    // One line: time, type, event, node, reporter, subject and message, separated by "|".
    string toString() const;
};

// Appends records to the daemon's RAS file, and has the merge tool collect new ones. Any thread may use it.
class RASModule {
public:
    static RASModule& getDefRASModule();

    // Opens the file of that name in the configured directory, anew at each configuration, and enables the module.
    void configure(const char* fileName);
    void finalize();
    bool isEnvEnabled();
    // The length of the record; -1 when no file is open or the write fails.
    int printMURVMsg(const RASMsg& message);

private:
    void loadNewRecords();

    Mutex _lock;
    string _log_path;
    FileDesc _file;
    std::atomic<bool> _hasNewRecords = false;
    IntervalTimer _ras_timer{[this] { loadNewRecords(); }};
};
