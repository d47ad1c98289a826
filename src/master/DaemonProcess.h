// One daemon that the master runs, and the thread that keeps it running.
#pragma once

#include "thread/Process.h"
#include "util/Ref.h"

namespace master {

enum daemon_index { CM, SCHEDD, STARTD, KBDD, REGMGR, RESD, QRYHELPER, MAX_DAEMON_COUNT };

// What the configuration says about a daemon.
struct DaemonParameters {
    string _name;
    string _executable;
    string _log;
    Strings arguments = {};
    int _restarts_per_hour = 0;
};

// Nothing, and logged, when the daemon could not be started. The caller holds the configuration lock.
std::optional<DaemonParameters> validate(daemon_index index);

// Its slot and its thread each hold a reference. Any thread may call it.
class DaemonProcess : public Process, public RefCounted {
public:
    explicit DaemonProcess(DaemonParameters parameters) : _parameters(std::move(parameters)) {}

    // The daemon starts when its predecessor, which may be null, has let its ports go.
    void startDaemonThread(Ref<DaemonProcess> predecessor);
    // Later restarts use these; the running daemon gets SIGHUP.
    void reconfigDaemon(DaemonParameters parameters);
    void terminateDaemon();
    // Waits for the end of a terminated daemon, for a limited time.
    void awaitEnd();
    void decrementRestartCount();

private:
    enum daemon_term_rc { MASTER_DIRECTED_TERMINATION, INSUFFICIENT_MEMORY, RESTARTS_EXCEEDED };

    void startDaemon();
    daemon_term_rc runDaemon();
    // Nothing when the daemon is running.
    std::optional<daemon_term_rc> spawn();
    // Nothing when it is to be started again.
    std::optional<daemon_term_rc> judgeEnd(int status);
    void exec_failure() override;

    Mutex _lock;
    Condition _supervisionEnded{_lock};
    DaemonParameters _parameters;
    bool _runs_here = true;
    bool _supervised = false;
    int _restarts = 0;
};

} // namespace master
