// The stand-in schedd's reports of itself.
#include "standins/schedd/Schedd.h"

#include "cluster/Reports.h"
#include "standins/common/Checkpoints.h"
#include "standins/schedd/Administration.h"
#include "standins/schedd/Reset.h"

namespace standin {

void Schedd::setUp()
{
    for (const auto& [code, state] : {std::pair(DrainCmd, scheddDrained), std::pair(ResumeCmd, scheddRunning)})
        serves(code, [this, state](const Incoming& request) {
            enterState(state);
            return request.record();
        });
    records<Strings>(ForwardStartdVerifyCmd);
    serveAdministration(*this);
    serveCheckpoints(*this);
    takeRegistrationsAndVersions(*this, queue);
    serves(SendChgPowerStateRetCodeCmd, [](const Incoming& request) {
        string stepId;
        return request.stream.get(stepId) && recordPowerStates(request, stepId);
    });

    queue.obeyOrders();
    _dispatch.setUp();
    obeys("set", [this](const Strings& words) {
        MachineWriteLock hold(QvMachine::local());
        setAttributes(QvMachine::local(), words);
        hold.release();
        return report(), "";
    });
    obeys("reset", [this](const Strings&) { return reset(*this), ""; });
    obeys("silence", [this](const Strings&) { return _silent = true, ""; });
    obeys("speak", [this](const Strings&) { return _silent = false, report(), ""; });
}

void Schedd::started()
{
    QvMachine::local().scheddState = scheddRunning;
    reset(*this);
    reconfigured();
}

// The resource manager takes one interval of silence for the end.
void Schedd::reconfigured()
{
    _updates.update_interval(settings().machineUpdateInterval * Second / 4);
    reportEverything();
}

void Schedd::managerChanged(ManagerRole role)
{
    if (role != ManagerRole::Resource)
        return;
    reportEverything();
    queue.reportAll();
}

void Schedd::stopping()
{
    if (!_silent)
        queueResourceManager(notice(ScheddShutdownCmd, 0));
}

void Schedd::report()
{
    if (_silent)
        return;
    QvMachine& machine = QvMachine::local();
    const MachineWriteLock hold(machine);
    machine.changes.setChangeBit(QV_VarScheddState);
    datum record;
    ReportStream(record, {QV_XactSchedd, QV_XactResd, ScheddInfoTransaction}).sendRecord(machine);
    queueResourceManager(notice(ScheddInfoTransaction, OutboundTransAction::RetryForEver, record));
}

void Schedd::reportEverything()
{
    MachineWriteLock hold(QvMachine::local());
    QvMachine::local().setAllChangeBits();
    hold.release();
    report();
}

void Schedd::enterState(ScheddState state)
{
    MachineWriteLock hold(QvMachine::local());
    QvMachine::local().scheddState = state;
    hold.release();
    report();
}

} // namespace standin
