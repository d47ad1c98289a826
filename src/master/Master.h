// The master: it runs on every machine, and starts, watches and steers the daemons there.
#pragma once

#include "master/ConfigService.h"
#include "master/DaemonSlots.h"
#include "master/FailoverRole.h"
#include "master/FileSystemMonitor.h"
#include "master/Notifier.h"
#include "master/Options.h"
#include "master/ScheddLiaison.h"
#include "master/TcpReuse.h"
#include "master/UserProcesses.h"
#include "process/QvNetProcess.h"

#include <csignal>

namespace master {

inline constexpr const char* MasterName = "Corval_master";

// Lock order: the control lock, the configuration lock, daemon_list_lock, a daemon's own lock. The configuration lock
// guards the roles, the file system monitors and RestartsPerHour. Every other lock is taken last.
class Master : public QvNetProcess {
public:
    static inline Master* theMaster = nullptr;
    static constexpr int Refused = 1;
    // Tells the process that main forked from that the master has left the terminal and runs.
    static constexpr int StartedSignal = SIGUSR1;

    // `waitingParent` is the process that main forked from, or 0.
    explicit Master(pid_t waitingParent);

    const char* myName() const override { return MasterName; }
    FailoverRole& role(ManagerRole which) { return _roles[static_cast<size_t>(which)]; }
    // Ends the master when not every user can use it.
    const string& commDirectory();

    void reconfigCmd();
    // Stops the daemons and then the master, on a thread of its own. Only the first call counts.
    void sigShutdown(int status = 0);
    // Logs why the master cannot run, and shuts it down. The caller goes on.
    void refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Ends the master at once, and leaves the daemons to notice.
    [[noreturn]] void exit(int status);
    // Replaces the process. Returns only when that fails, or a shutdown is under way.
    void restart_master();
    bool shuttingDown() const { return shutting_down; }

    Options options;
    DaemonSlots daemons;
    Notifier notifier;
    ScheddLiaison schedds;
    UserProcesses userProcesses;
    ConfigService configService;
    int RestartsPerHour = 0;
    std::atomic<bool> showMessageSaveDir = true; // one such mail for each configuration

private:
    void initialize(int argc, char** argv) override;
    void config() override;
    void init_params() override;
    void init_printer() override;
    void set_sigs() override;
    void startThreads() override;
    void handleSighup() override;
    void handleSigusr2() override;
    [[noreturn]] void shutdown(int status) override;

    void setRestartLimit();
    void write_to_stderr();
    void refuseUnlessStartingDaemons();
    void leaveTerminal();
    void endWaitingParent();
    void moveDaemons();
    void sigintShutdownRestart();
    void stopChildren();

    pid_t _waitingParent;
    int reconfig_count = 0;
    std::atomic<bool> shutting_down = false;
    std::array<FailoverRole, 3> _roles;
    FileSystemMonitors _fileSystems;
    TcpReuse _tcpReuse;
    QvSocket _heldStreamPort; // from the start-up check until the listener takes it

    CommandTable _datagramCommands;
    ListenInfo _datagramListener{_datagramCommands};
    ListenInfo configStreamListenInfo{commands};
    IntervalTimer theRestartTimer{[this] { daemons.decrementRestartCounts(); }};
};

inline Master& theMaster()
{
    return *Master::theMaster;
}

} // namespace master
