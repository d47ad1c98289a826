// What the daemons have in common: configuration, log, the queues to the managers, signals and shutdown.
#pragma once

#include "cluster/QvCluster.h"
#include "fwork/Listener.h"
#include "process/ManagerRecord.h"
#include "process/NetProcess.h"

class QvNetProcess : public NetProcess {
public:
    static inline QvNetProcess* theQvNetProcess = nullptr;

    // The holder of each role, as far as this process knows. Any thread may call these.
    string managerOf(ManagerRole role) const { return queueOf(role).host(); }
    void changeManager(ManagerRole role, const string& machine);
    void cmChange(const string& machine) { changeManager(ManagerRole::Central, machine); }
    void resdChange(const string& machine) { changeManager(ManagerRole::Resource, machine); }
    // Null when no central manager is configured.
    QvMachine* getCmMachine() const { return QvMachine::get(managerOf(ManagerRole::Central)); }

    // When a manager cannot be reached, its queue tells this machine's master.
    void queueNegotiator(Ref<OutboundTransAction> transaction) { enqueue(*_negotiator, std::move(transaction)); }
    void queueCollector(Ref<OutboundTransAction> transaction) { enqueue(*_collector, std::move(transaction)); }
    void queueResourceManager(Ref<OutboundTransAction> transaction)
    {
        enqueue(*_resourceManager, std::move(transaction));
    }
    void queueRegionalManager(Ref<OutboundTransAction> transaction)
    {
        enqueue(*_regionManager, std::move(transaction));
    }

    // Ends a daemon whose master is gone.
    void check_orphan();
    // Ends the process, after sending for a short while what is queued.
    [[noreturn]] virtual void shutdown(int status);

    // An execution daemon asks that its jobs be verified.
    virtual void addStartdToVerify(const string& /*startd*/) {}

    // What an administrator can ask of every daemon. Each logs its failure under the caller's name.
    void dumpLogs(const char* caller);
    void dumpLocks(const char* caller);

protected:
    QvNetProcess(Threading threading, QV_RouteDaemon origin, DaemonSettings Settings::*own);

    // Takes -f, -t, -c DIRECTORY, -C DIRECTORY and -v, and registers the requests that every daemon serves.
    void initialize(int argc, char** argv) override;
    // True when it has taken the option.
    virtual bool takeOption(const string& /*option*/) { return false; }
    void config() override { init_params(); }
    // Reads the configuration into settings and records, and opens the log. The first time it throws QvError; later
    // a configuration that cannot be read is logged, and the old one stays.
    virtual void init_params();
    virtual void init_printer();
    virtual void init_userid();
    virtual string form_logfilename() const { return ownSettings().log; }
    const DaemonSettings& ownSettings() const { return settings().*_own; }
    // As it was first given, by -c or by the configuration.
    const string& commDirectory();

    // SIGTERM, SIGQUIT and SIGINT shut down, SIGHUP reconfigures, SIGUSR2 dumps the log buffer.
    void set_sigs() override;
    virtual void handleSighup();
    virtual void handleSigusr2();
    virtual void handleTermination(const char* signalName);
    // Logs a failure to open the listener.
    bool openStreamListener(ListenInfo& listener, int port);

    ListenInfo streamListener{commands};
    bool logToTerminal = false;
    string comm_directory;
    string coredumpDirectory;

private:
    MachineQueue& queueOf(ManagerRole role) const;
    static void enqueue(MachineQueue& queue, Ref<OutboundTransAction> transaction);
    void findManagers();

    DaemonSettings Settings::*const _own;
    const pid_t _parent;
    const Ref<MachineQueue> _negotiator;
    const Ref<MachineQueue> _collector;
    const Ref<MachineQueue> _resourceManager;
    const Ref<MachineQueue> _regionManager;
    bool _logOpened = false;
};

// The body of a protocol reset: a machine, and the version that it really speaks.
class InProtocolResetCommand : public InboundTransAction {
public:
    bool do_command() override;

protected:
    string name;
    int version = 0;
};

// Hands the name in its body to the daemon's addStartdToVerify.
class StartdVerifyNeededInboundTransaction : public Concurrent<InboundTransAction> {
public:
    bool do_command() override;
};
