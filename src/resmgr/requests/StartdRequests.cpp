// A startd's updates, its adapter list and its shutdown notice.
#include "cluster/Heartbeats.h"
#include "resmgr/ResMgrDaemon.h"
#include "resmgr/requests/InboundColTransAction.h"
#include "resmgr/requests/Requests.h"

namespace resmgr {

namespace {

// In a simulated cluster one startd speaks for its whole group.
void replayToGroup(const ResMgrMachine& sender, const datum& update)
{
    dprintfx(Debug::Always, "%s: QV_SIMILUTOR mode - propogate this Startd info to all machines.\n",
             "virtual void StartdInfoLocalTransaction::do_command()");
    // The group pointer is read under the sender's lock, which is released before the loop takes a
    // write lock on one member after another, so this function never holds two machine locks at
    // once.
    MachineReadLock senderHold(sender);
    const QvMachineGroup* const group = sender.group;
    senderHold.release();
    if (!group)
        return;
    for (QvMachine* const member : group->memberMachines()) {
        // applyUpdate gives the sender its own update once this function has returned.
        if (member == &sender)
            continue;
        ResMgrMachine& machine = ResMgrMachine::of(*member);
        machine.markHeardFrom();
        machine.startdInfo(update);
        // Taken after startdInfo has returned and held to the end of the iteration, so it covers
        // just this one change.
        const MachineWriteLock hold(machine);
        machine.changes.update(QV_VarScheddRunsHere, machine.config.scheddRunsHere, false);
    }
}

void applyUpdate(ResMgrMachine& machine, const datum& update)
{
    // The environment is read once, at the first update; a later change to it has no effect on the
    // running daemon.
    static const bool simulating = string(getenv("QV_SIMULATOR")) == "1";
    if (simulating)
        replayToGroup(machine, update);
    machine.startdInfo(update);
    // The forwarder is told and woken after startdInfo, so that it does not set to work before the
    // machine has been given the new data.
    theResMgr().forwarder.noteUpdate();
    theResMgr().forwarder.wakeup();
}

void applyAdapterList(ResMgrMachine& machine, const datum& record)
{
    dprintfx(Debug::Trace, "@@@ SendAllAdaptersLocalTransaction from %s\n", machine.name.c_str());
    // Held to the end of the function, so decoding the list and announcing it are one step to
    // other threads that lock this machine.
    const MachineWriteLock hold(machine);
    if (!decodeAdapterList(machine, record))
        dprintfx(Debug::Always,
                 "SendAllAdaptersInboundTransaction::do_command: Error receiving machine context from Startd at %s\n",
                 machine.name.c_str());
    machine.announceAdapters();
}

struct StartdInfoInboundTransaction : Concurrent<InboundColTransAction> {
    bool do_command() override
    {
        datum update;
        if (!stream->get(update))
            return failure("Cannot receive context buffer from startd at %s\n", peerName());
        // The buffer has been taken off the stream by now, and an ignored update counts as a
        // success, not as a failed transaction.
        if (!QvMachine::local().getMyRegion().empty()) {
            dprintfx(Debug::Always,
                     "Startd update from machine %s is ignored because there is region manager configured.\n",
                     peerName());
            return true;
        }
        dprintfx(Debug::Trace, "@@@ StartdInfo machine %s\n", peerName());
        // The buffer moves into the closure, so the queued work does not depend on a local of
        // do_command. The reference is to the machine and not to this transaction, whose members
        // the work must not use.
        peer().queueLocal([&sender = peer(), update = std::move(update)] { applyUpdate(sender, update); });
        return true;
    }
};

struct SendAllAdaptersInboundTransaction : Concurrent<InboundColTransAction> {
    bool do_command() override
    {
        datum record;
        if (!stream->get(record))
            return failure("SendAllAdapters: Cannot receive machine's adapter list buffer from Startd at %s\n",
                           peerName());
        dprintfx(Debug::Trace, "@@@ SendAllAdapters machine %s\n", peerName());
        peer().queueLocal([&sender = peer(), record = std::move(record)] { applyAdapterList(sender, record); });
        return true;
    }
};

// The notice has no body: nothing is read from the stream, and the sender's identity is all that
// the queued work needs.
struct StartdShutdownCommand : InboundColTransAction {
    bool do_command() override
    {
        dprintfx(Debug::Trace | Debug::Always, "@@@ StartdShutdown machine %s\n", peerName());
        peer().queueLocal([&sender = peer()] {
            dprintfx(Debug::Trace | Debug::Always, "@@@ StartdShutdownLocal machine %s\n", sender.name.c_str());
            sender.startdShutdown();
        });
        return true;
    }
};

} // namespace

// The three types above are hidden in the unnamed namespace, so they can be registered only from
// within this file, and this is where it happens.
void addStartdRequests(CommandTable& commands)
{
    commands.add<SendAllAdaptersInboundTransaction>(SendAllAdapters, "SendAllAdapters");
    commands.add<StartdInfoInboundTransaction>(StartdInfoTransaction, "StartdInfo");
    commands.add<StartdShutdownCommand>(StartdShutdownCmd, "StartdShutdown");
    commands.add<StartdVerifyNeededInboundTransaction>(StartdVerifyNeededCmd, "StartdVerifyNeeded");
}

} // namespace resmgr
