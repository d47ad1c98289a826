// Serving a request to suspend or wake hosts.
#include "resmgr/power/ChangePowerMode.h"

#include "resmgr/ResMgrDaemon.h"
#include "resmgr/power/PowerTransactions.h"

#include <climits>

namespace resmgr {

namespace {

// Serves one request to suspend or wake a list of hosts, from reading it to answering it. Each
// host that is found is offered to a single PowerSwitch, which then switches the accepted ones
// together. Refusals and failures are kept in two forms: statelist holds texts by position in the
// request, for an administrator's reply, and failed_list holds names, for a schedd's. s2w_list
// holds hosts that somebody else is already waking, which a schedd's request waits for instead of
// switching.
constexpr const char* Name = "ChangePowerModeCmdInboundTransaction";

// The UTC date at local midnight. Schedulers receive the stamp, so its form stays.
time_t dayStamp(time_t now)
{
    // The UTC date is read back as a local one, so the stamp changes at UTC midnight. In a zone
    // two hours ahead of UTC without summer time, 01:00 on the 5th is still the 4th in UTC and
    // gives local midnight of the 4th.
    tm day{};
    gmtime_r(&now, &day);
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    return mktime(&day);
}

// The caller holds the machine's lock for writing. A new day sets `tm_reset`.
bool hasSuspendsLeft(QvMachine& machine, bool& tm_reset)
{
    dprintfx(Debug::Progress, "%s: s3num = %d, ts = %ld\n", Name, machine.energy.suspendsToday,
             static_cast<long>(machine.energy.dayStamp));
    const time_t now = time(nullptr);
    const time_t today = dayStamp(now);
    dprintfx(Debug::Progress, "%s: now = %ld, now_day = %ld\n", Name, static_cast<long>(now), static_cast<long>(today));
    // With a limit of 3, a host suspended twice today has one left, and at 3 it has none.
    if (machine.energy.dayStamp == today)
        return machine.energy.suspendsToday < settings().energy.maxSuspendsPerDay;
    machine.changes.update(QV_VarMachineS3TimeStamp, machine.energy.dayStamp, today);
    machine.changes.update(QV_VarMachineS3PerDay, machine.energy.suspendsToday, 0);
    dprintfx(Debug::Progress, "%s: per day = %d\n", Name, machine.energy.suspendsToday);
    // Set but never cleared here, so one host with a new day is enough for the caller to pass the
    // change on.
    tm_reset = true;
    return true;
}

// Nodes that were woken in vain go back to their policies, a little later.
void AddPowerChkList(const Strings& nodes)
{
    dprintfx(Debug::Progress, "%s: [EA]: begins.\n", __func__);
    // Only 1 to 10 count as minutes: 5 waits five minutes, while 0 or 11 falls back to one.
    const int minutes = environmentNumber("SUSPEND_WAIT");
    const long delay = minutes >= 1 && minutes <= 10 ? minutes * Minute : Minute;
    Thread::sleep(delay);
    for (const string& node : nodes) {
        dprintfx(Debug::Progress, "%s: [EA]: add %s into policy check list %ld s later.\n", __func__, node.c_str(),
                 delay / Second);
        theResMgr().power.addNodePolicyChkList(node);
    }
    dprintfx(Debug::Progress, "%s: [EA]: ends.\n", __func__);
}

} // namespace

bool ChangePowerModeCmdInboundTransaction::do_command()
{
    dprintfx(Debug::Progress, "%s: begin.\n", Name);
    const bool done = switchHosts();
    dprintfx(Debug::Progress, "%s: end.\n", Name);
    return done;
}

bool ChangePowerModeCmdInboundTransaction::switchHosts()
{
    // The peer's version is tested first, so nothing is read from a peer that does not know these
    // requests.
    if (!knowsEnergy(stream->getCommonVersion()) || !receive())
        return false;
    dprintfx(Debug::Progress, "%s: from = %d, step id = %s.\n", Name, from, stepid.c_str());
    if (!isSenderGenuine())
        return failure("%s: %s on %s may not send a request as sender %d.\n", Name, caller->userName().c_str(),
                       peerName(), from);

    PowerSwitch nodes(powermode, Name, PowerSwitch::StateRefusals);
    for (size_t position = 0; position < hostlist.size(); ++position)
        examine(position, nodes);
    dprintfx(Debug::Progress, "%s: tm reset = %d\n", Name, tm_reset);
    // The new day's stamp and count have to be passed on even if no host is switched afterwards,
    // and once for all hosts is enough.
    if (tm_reset)
        theResMgr().forwarder.noteChange();
    // A step needs all its hosts, so for a schedd one failure stops the whole request: with two
    // hosts accepted and one failed, none is woken. Clearing s2w_list keeps the code below from
    // waiting for the others.
    if (fromSchedd() && !failed_list.empty()) {
        dprintfx(Debug::Progress,
                 "[EA]: QV will not wake up the nodes to run the job because some nodes are in error state.\n");
        nodes.cancel();
        s2w_list.clear();
    }

    if (!nodes.empty()) {
        switchNodes(nodes);
    } else if (fromSchedd()) {
        awaitOthersWaking();
    }

    if (fromSchedd())
        answerSchedd();
    // Only an API request is answered on this stream, so only there can a failed reply fail the
    // command.
    return from != QV_XactAPI || answerAdministrator();
}

bool ChangePowerModeCmdInboundTransaction::receive()
{
    // The reads follow the order on the wire: sender, step id from a schedd only, mode, count,
    // names. A count of 0 is valid and examines no host.
    if (!stream->get(from))
        return failure("%s: Error receiving power mode. \n", Name);
    if (fromSchedd() && !stream->get(stepid))
        return failure("%s: Error receiving step id from schedd. \n", Name);
    if (fromSchedd() && stepid.empty())
        return failure("%s: Error receiving empty step id from schedd. \n", Name);
    if (!stream->get(powermode) || (powermode != POWER_SUSPEND && powermode != POWER_WAKE))
        return failure("%s: Error receiving power mode. \n", Name);
    int count = 0;
    if (!stream->get(count) || count < 0)
        return failure("%s: Error receiving host list size. \n", Name);
    while (count-- > 0)
        if (!stream->get(hostlist.emplace_back()))
            return failure("%s: Error receiving host list. \n", Name);
    return stream->skiprecord();
}

bool ChangePowerModeCmdInboundTransaction::isSenderGenuine() const
{
    if (from == QV_XactAPI)
        return true;
    if (!caller->isDaemon())
        return false;
    // What the request claims in `from` is compared with what is known of the peer's machine,
    // whose flags are read under its lock.
    if (fromSchedd()) {
        const auto& peer = static_cast<const QvMachine&>(*machine);
        const MachineReadLock hold(peer);
        return peer.config.scheddRunsHere || peer.has(QvMachine::Connected);
    }
    return (from == QV_XactCM || from == QV_XactResd) &&
           (machine->isAmong(settings().centralManagers) || machine->isAmong(settings().resourceManagers));
}

bool ChangePowerModeCmdInboundTransaction::limitsSuspends() const
{
    // INT_MAX stands for no limit. Suspensions are then neither checked nor counted.
    return powermode == POWER_SUSPEND && PowerManager::isEnhancedS3() && settings().energy.maxSuspendsPerDay != INT_MAX;
}

void ChangePowerModeCmdInboundTransaction::examine(size_t position, PowerSwitch& nodes)
{
    if (!theResMgr().power.S3_state()) {
        statelist[position] = "S3 function is disabled.";
        failed_list.push_back(hostlist[position]);
        return;
    }
    QvMachine* const host = QvMachine::find(hostlist[position]);
    dprintfx(Debug::Progress, "%s: [%zu] name = %s, %p, phase = %d\n", Name, position, hostlist[position].c_str(),
             static_cast<void*>(host), powermode);
    if (!host)
        return;

    // Held for writing because the check of the limit may reset the day's stamp and count.
    const MachineWriteLock hold(*host);
    dprintfx(Debug::Progress, "%s: job count = %d\n", Name, nodes.hasRunningJob(*host));
    const bool overLimit = limitsSuspends() && !hasSuspendsLeft(*host, tm_reset);
    const Refusal refusal = nodes.offer(*host, overLimit ? Refusal::TooManySuspends : Refusal::None);
    if (refusal == Refusal::None) {
        // Failures of the switch come back by node name, and this finds their place in the request
        // again.
        _positions[host->name] = position;
        return;
    }
    statelist[position] = getReason(refusal);
    // For a schedd only refusals due to the host's power state matter, not, say, a reached limit.
    // When waking, a host that works already is as good as switched and joins no list, one that is
    // waking is awaited, and one in another refused state has failed.
    const bool byState = refusal == checkNodeState(powermode, host->energy.powerState);
    if (!fromSchedd() || !byState || refusal == Refusal::Working)
        return;
    if (refusal == Refusal::Waking)
        s2w_list.push_back(host);
    else
        failed_list.push_back(host->name);
}

void ChangePowerModeCmdInboundTransaction::switchNodes(PowerSwitch& nodes)
{
    dprintfx(Debug::Progress, "%s: Update CM with the nodes' latest power state pending(%d).\n", Name, powermode);
    // The command's failure is the text of each host, and not logged.
    const bool ran = nodes.run(std::nullopt);
    if (ran && powermode == POWER_WAKE) {
        if (!s2w_list.empty())
            dprintfx(Debug::Progress, "%s: [EA]: %zu nodes are in pending state, need to check here.\n", Name,
                     s2w_list.size());
        const Machines late = nodes.awaitWaking(s2w_list);
        noteFailed(late);
        // Whoever is waking the others records their states.
        for (const QvMachine* const host : s2w_list)
            dprintfx(Debug::Progress,
                     contains(late, host) ? "%s: [EA]: Remove %s from failed node list as these nodes' power state "
                                            "has been set already.\n"
                                          : "%s: [EA]: Remove %s from success node list as these nodes' power state "
                                            "has been set already.\n",
                     Name, host->name.c_str());
        // Kept for answerSchedd(), which hands these hosts back to their policies if others
        // failed.
        suspend_list = namesOf(nodes.switched());
    } else if (ran) {
        const PowerStates suspended = from == QV_XactAPI ? PowerManualS3 : PowerAutoS3;
        // Only the machines returned here are counted against the daily limit.
        const Machines counted = nodes.recordSuspension(suspended);
        if (limitsSuspends())
            countSuspends(counted);
        nodes.reportSuspension(suspended);
    }
    // Runs whether or not the command succeeded, since its failure is reported here host by host.
    for (const auto& [node, message] : nodes.failures()) {
        statelist[_positions[node]] = message;
        failed_list.push_back(node);
    }
}

// None of the step's hosts is switched: some may be waking for another.
void ChangePowerModeCmdInboundTransaction::awaitOthersWaking()
{
    // Empty if every host works already, or if a failed host has cancelled the request. Nothing is
    // waited for then.
    if (!s2w_list.empty()) {
        dprintfx(Debug::Progress,
                 "%s: [EA]: %zu nodes needed for the job are already in pending state, wait here to check if the "
                 "nodes' power state can be changed to PowerWorking.\n",
                 Name, s2w_list.size());
        noteFailed(chk_wakeup_timeout(s2w_list));
    }
    if (failed_list.empty())
        dprintfx(Debug::Progress, "%s: [EA]: All nodes needed for the job are already in working state, run the job.\n",
                 Name);
}

void ChangePowerModeCmdInboundTransaction::countSuspends(const Machines& suspended)
{
    for (QvMachine* const host : suspended) {
        // Each machine is locked only for its own turn, so none is locked when the change is
        // passed on below.
        const MachineWriteLock hold(*host);
        host->changes.update(QV_VarMachineS3PerDay, host->energy.suspendsToday, host->energy.suspendsToday + 1);
        dprintfx(Debug::Progress, "%s: per day = %d\n", Name, host->energy.suspendsToday);
    }
    theResMgr().forwarder.noteChange();
}

void ChangePowerModeCmdInboundTransaction::noteFailed(const Machines& machines)
{
    for (const QvMachine* const host : machines)
        failed_list.push_back(host->name);
}

// The reply ends with the last host that has a text.
bool ChangePowerModeCmdInboundTransaction::answerAdministrator()
{
    Strings texts;
    for (const auto& [position, text] : statelist) {
        // Fills the gap before each text with empty ones, which needs the positions in rising
        // order. Texts at 1 and 3 give four entries, with 0 and 2 empty.
        texts.resize(position);
        texts.push_back(text);
    }
    for (const string& text : texts)
        dprintfx(Debug::Progress, "[EA]: statelist: %s\n", text.c_str());
    if (!stream->put(static_cast<int>(texts.size())))
        return failure("%s: Error sending state code list size. \n", Name);
    if (!putEach(*stream, texts))
        return failure("%s: Error sending state code. \n", Name);
    return stream->endofrecord() || failure("%s: Error sending end of record flag. \n", Name);
}

void ChangePowerModeCmdInboundTransaction::answerSchedd()
{
    // Some hosts woke but others did not, so the step cannot use those that did.
    if (!failed_list.empty() && !suspend_list.empty()) {
        dprintfx(Debug::Progress, "%s: [EA]: Add %zu nodes into policy check list as %zu nodes failed to wake up.\n",
                 Name, suspend_list.size(), failed_list.size());
        // The function sleeps for a minute or more, so it gets a thread and its own copy of the
        // names, and the answer below is not held up.
        Thread::start([nodes = suspend_list] { AddPowerChkList(nodes); }, Thread::Unlocked, "AddPowerChkList");
    }
    // Sent in every case: an empty failed_list tells the schedd that no host failed.
    static_cast<QvMachine*>(machine)->queueSchedd(
        makeRef<ChgPowerStateRetCodeOutboundTransaction>(failed_list, PowerError, stepid));
}

} // namespace resmgr
