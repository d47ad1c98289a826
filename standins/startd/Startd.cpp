// The stand-in startd's reports of its machine.
#include "standins/startd/Startd.h"

#include "cluster/Heartbeats.h"
#include "cluster/Reports.h"
#include "fwork/CmdParms.h"
#include "standins/common/Checkpoints.h"
#include "standins/startd/WorkloadStatistics.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

namespace standin {

namespace {

constexpr long Kilobyte = 1024;
constexpr long Megabyte = 1024 * Kilobyte;

long freeKilobytes(const string& directory)
{
    struct statvfs system {};
    statvfs(directory.c_str(), &system);
    return long(system.f_bavail * system.f_frsize / Kilobyte);
}

MachineHardware localHardware()
{
    utsname system{};
    struct sysinfo memory {};
    uname(&system);
    sysinfo(&memory);
    const long megabytes = long(memory.totalram * memory.mem_unit / Megabyte);
    return {system.machine, system.sysname, get_nprocs(), megabytes, megabytes};
}

} // namespace

bool Startd::takeOption(const string& option)
{
    return _startDrained = option == "-d";
}

void Startd::setUp()
{
    const std::pair<int, const char*> states[] = {
        {DrainCmd, "Drain"}, {FlushCmd, "Flush"}, {SuspendCmd, "Suspend"}, {ResumeCmd, "Idle"}};
    for (const auto& [code, state] : states)
        serves(code, [this, state](const Incoming& request) {
            enterState(state);
            return request.record();
        });
    for (const int code : {DrainClassCmd, ResumeClassCmd, AcctEventCmd})
        serves(code, [](const Incoming& request) {
            CtlParms parms;
            return request.stream.receiveRecord(parms) && request.record(parms.userName, parms.classList);
        });
    records<Strings>(VerifyStartdCmd);
    records<Strings>(ConfirmStartdDrainCmd);
    records<Strings>(StartdVerifyAckCmd, 1);
    _heartbeats.setUp(*this);
    serveCheckpoints(*this);
    _starters.setUp();
    serveWorkloadStatistics(*this);
    obeyOrders();
}

void Startd::obeyOrders()
{
    obeys("set", [this](const Strings& words) {
        MachineWriteLock hold(QvMachine::local());
        for (const QV_Specification id : setAttributes(QvMachine::local(), words))
            _fixed.insert(id);
        hold.release();
        report();
        return "";
    });
    obeys("report", [this](const Strings&) { return report(), ""; });
    obeys("silence", [this](const Strings& words) { return _silent = true, _heartbeats.paused = words.empty(), ""; });
    obeys("speak", [this](const Strings&) { return _silent = _heartbeats.paused = false, report(), ""; });
    obeys("wake", [this](const Strings&) {
        _silent = _heartbeats.paused = false;
        queueToManager(notice(SendPowerModeCmd, OutboundTransAction::RetryForEver, localHostName()));
        report();
        return "";
    });
}

void Startd::started()
{
    _starters.openSocket();
    {
        QvMachine& machine = QvMachine::local();
        const MachineWriteLock hold(machine);
        machine.set_hardware(localHardware());
        machine.adapters = QvAdapter::buildLocalAdapters();
        machine.startd.state = _startDrained ? "Drain" : "Idle";
        machine.startd.startTime = machine.startd.enteredState = int(time(nullptr));
    }
    reconfigured();
}

// The managers take one interval of silence for the end.
void Startd::reconfigured()
{
    _updates.update_interval(settings().machineUpdateInterval * Second / 4);
    QvMachine::local().startd.configTime = int(time(nullptr));
    reportEverything();
}

void Startd::managerChanged(ManagerRole)
{
    reportEverything();
}

void Startd::stopping()
{
    if (_silent)
        return;
    queueResourceManager(notice(StartdShutdownCmd, 0));
    if (inRegion())
        queueRegionalManager(notice(StartdShutdownCmd, 0));
}

void Startd::queueToManager(Ref<OutboundTransAction> transaction)
{
    inRegion() ? queueRegionalManager(std::move(transaction)) : queueResourceManager(std::move(transaction));
}

void Startd::measure(QvMachine& machine) const
{
    const auto update = [&](QV_Specification id, auto& member, auto value) {
        if (!_fixed.contains(id))
            machine.changes.update(id, member, value);
    };
    struct sysinfo system {};
    sysinfo(&system);
    update(QV_VarLoadAverage, machine.startd.loadAverage, double(system.loads[0]) / (1 << SI_LOAD_SHIFT));
    update(QV_VarFreeRealMemory, machine.startd.freeRealMemory, long(system.freeram * system.mem_unit / Megabyte));
    update(QV_VarSwapSpace, machine.startd.swapSpace, long(system.freeswap * system.mem_unit / Kilobyte));
    update(QV_VarDisk, machine.startd.disk, freeKilobytes(settings().execute));
    update(QV_VarMachineTmp, machine.startd.tmp, freeKilobytes("/tmp"));
}

void Startd::report()
{
    if (_silent)
        return;
    QvMachine& machine = QvMachine::local();
    const MachineWriteLock hold(machine);
    measure(machine);
    queueToManager(notice(StartdInfoTransaction, OutboundTransAction::RetryForEver,
                          encodeStartdUpdate(machine, inRegion() ? QV_XactRegMgr : QV_XactResd)));
}

void Startd::reportEverything()
{
    QvMachine& machine = QvMachine::local();
    MachineWriteLock hold(machine);
    machine.setAllChangeBits();
    if (!_silent)
        queueToManager(notice(SendAllAdapters, OutboundTransAction::RetryForEver, encodeAdapterList(machine)));
    hold.release();
    report();
}

void Startd::enterState(const string& state)
{
    QvMachine& machine = QvMachine::local();
    MachineWriteLock hold(machine);
    machine.set_startd_state(state);
    machine.changes.update(QV_VarStartdEnteredCurrentState, machine.startd.enteredState, int(time(nullptr)));
    hold.release();
    report();
}

} // namespace standin
