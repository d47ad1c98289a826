// The administrators' control requests, and the orders to the local daemons.
#include "master/Control.h"

#include "fwork/CmdParms.h"
#include "master/AdminMail.h"
#include "master/Commands.h"
#include "master/Master.h"
#include "util/LogFile.h"

#include <algorithm>

namespace master {

namespace {

// Carries out administrators' requests and passes orders on to the daemons. ControlCommand
// receives the parameters, checks the user, answers, and then looks the request up in Actions,
// whose functions act on the master itself or send notices to daemons. The on/off switches take
// another way: sendSwitch makes Requests that run BinaryControlCommand, which sends a value and
// waits for a reply.
constexpr int ForEver = OutboundTransAction::RetryForEver;
constexpr int SwitchRetries = 3;

// The function handed to send refers to command, retries and body, which are good until order
// returns. It must therefore be called within send and not kept for later. Each call makes a new
// notice.
template <class... Body>
void order(std::initializer_list<daemon_index> receivers, AllCommands command, int retries, const Body&... body)
{
    theMaster().daemons.send(receivers, [&] { return notice(command, retries, body...); });
}

// Sends the value in a record of its own and then waits for the answering record. The result says
// whether a reply arrived, not what it held.
bool BinaryControlCommand(QvStream& stream, AllCommands command, int on)
{
    const char* const name = transaction_name(command);
    dprintfx(Debug::Progress, "Turning %s %s.\n", name, on ? "on" : "off");
    if (!Element::routeInt(stream, on))
        return failure("Error sending control value for %s command\n", name);
    if (!stream.endofrecord())
        return failure("Unable to send endofrecord for %s command\n", name);
    int reply = -1;
    return stream.receiveRecord(reply);
}

// Both functions copy what they use, because the parameters of sendSwitch are gone once it
// returns, while a Request may still hold its function. The bool reaches BinaryControlCommand as 1
// or 0.
void sendSwitch(std::initializer_list<daemon_index> receivers, AllCommands command, bool on)
{
    theMaster().daemons.send(receivers, [=] {
        return makeRef<Request>(command, SwitchRetries,
                                [=](QvStream& stream) { return BinaryControlCommand(stream, command, on); });
    });
}

using Parms = const Ref<CtlParms>&;

// Looks at the first name alone: a list that is empty, or that begins with an empty name, is
// logged and not sent.
void sendClassCommand(AllCommands command, Parms parms)
{
    if (!parms->classList.empty() && !parms->classList.front().empty())
        order({STARTD}, command, ForEver, parms);
    else if (command == DrainClassCmd)
        dprintfx(Debug::Always, "Class list for DrainClassCommand is empty, not sending DrainClassCommand to CM\n");
    else
        dprintfx(Debug::Always,
                 "Class list for ResumeClassCommand is empty, not sending ResumeClassCommand to StartD\n");
}

void sendDumpCommand(AllCommands command)
{
    // NotFlag holds back the master's own dump as well as the notices to the daemons.
    if (theMaster().options.NotFlag)
        return;
    if (command == DumplogsCmd)
        theMaster().dumpLogs("void Master::sendDumplogsCommand()");
    else
        theMaster().dumpLocks("void Master::sendDumplocksCommand()");
    order({CM, SCHEDD, STARTD, REGMGR, RESD}, command, 0);
}

void shutdownCmd(Parms)
{
    dprintfx(Debug::Always, "Master shutting down now.\n");
    theMaster().sigShutdown();
}

struct Action {
    CtlType request;
    const char* word;
    void (*carryOut)(Parms);
};

// The first row whose request matches is taken, so a request should stand here once; the word is
// for the log. The lambdas capture nothing, which lets them convert to the plain function pointers
// of Action. The rows for DRAIN and RESUME and their variants for one daemon go through
// sendDrainCommand and sendResumeCommand, and so heed NotFlag.
constexpr Action Actions[] = {
    {SHUTDOWN, "SHUTDOWN", shutdownCmd},
    {RECYCLE, "RECYCLE", [](Parms) { theMaster().restart_master(); }},
    {REREAD_CONFIG, "RECONFIG", [](Parms) { theMaster().reconfigCmd(); }},
    {DRAIN, "DRAIN",
     [](Parms) {
         sendDrainCommand({STARTD, SCHEDD});
     }},
    {DRAINSTARTD, "DRAINSTARTD", [](Parms) { sendDrainCommand({STARTD}); }},
    {DRAINSCHEDD, "DRAINSCHEDD", [](Parms) { sendDrainCommand({SCHEDD}); }},
    {DRAINCLASS, "DRAINCLASS", [](Parms parms) { sendClassCommand(DrainClassCmd, parms); }},
    {FLUSH, "FLUSH", [](Parms) { theMaster().queueNegotiator(notice(FlushCmd, ForEver)); }},
    {SUSPEND, "SUSPEND", [](Parms) { order({STARTD}, SuspendCmd, ForEver); }},
    {RESUME, "RESUME",
     [](Parms) {
         sendResumeCommand({STARTD, SCHEDD});
     }},
    {RESUMESTARTD, "RESUMESTARTD", [](Parms) { sendResumeCommand({STARTD}); }},
    {RESUMESCHEDD, "RESUMESCHEDD", [](Parms) { sendResumeCommand({SCHEDD}); }},
    {RESUMECLASS, "RESUMECLASS", [](Parms parms) { sendClassCommand(ResumeClassCmd, parms); }},
    {CAPTURE, "CAPTURE", [](Parms parms) { order({STARTD}, AcctEventCmd, ForEver, parms); }},
    {DUMPLOGS, "DUMPLOGS", [](Parms) { sendDumpCommand(DumplogsCmd); }},
    {DUMPLOCKS, "DUMPLOCKS", [](Parms) { sendDumpCommand(DumplocksCmd); }},
};

// Anybody gets an answer. It is sent before the action, which may end or replace the process.
class ControlCommand : public InboundTransAction {
public:
    bool accepts(const Caller&) const override { return true; }

    bool do_command() override
    {
        dprintfx(Debug::Trace, "@@@ Control\n");
        const Ref<CtlParms> parms = makeRef<CtlParms>();
        if (!stream->receiveRecord(*parms))
            return failure("Master: Cannot receive command parameters, command not executed.\n");
        dprintfx(Debug::Progress, "Received Control command \n");
        // The name comes out of the request itself, so it is not enough that it is an
        // administrator's: the caller must also be allowed to act under it. A refusal is answered
        // with -1 and nothing is carried out.
        if (!settings().isAdministrator(parms->userName) || !caller->mayActAs(parms->userName)) {
            dprintfx(Debug::Always, "Only the Corvalle administrator is permitted to issue control commands.\n");
            return send_ack(-1);
        }

        // Kept as the result of the command. A failure to send the answer does not hold back the
        // action.
        const bool answered = send_ack(0);
        const auto* const action = std::ranges::find(Actions, parms->request, &Action::request);
        // A request without a row has been answered with 0 by now too; it is logged as "unknown"
        // and nothing more is done.
        const bool known = action != std::end(Actions);
        dprintfx(Debug::Always, "Got %s command from \"%s\" with uid = %d on machine \"%s\"\n",
                 known ? action->word : "unknown", parms->userName.c_str(), int(parms->uid), peerName());
        if (known)
            action->carryOut(parms);
        return answered;
    }
};

struct DisableSavelogCommandIn : InboundTransAction {
    bool do_command() override
    {
        constexpr const char* Name = "virtual void DisableSavelogCommandIn::do_command()";
        dprintfx(Debug::Trace, "@@@ DisableSavelog\n");
        // The exchange reads the flag and clears it together, so of several reports the first is
        // logged and mailed, and the later ones end here unless the flag is set again.
        if (!theMaster().showMessageSaveDir.exchange(false))
            return true;
        dprintfx(Debug::Always, "%s: There is an error attempting to write to the SAVELOG directory\n", Name);
        dprintfx(Debug::Always, "%s: Saving log files is disabled\n", Name);
        mail_to_admin(ProblemSubject, formatted("%1$s: 2512-434 There is an error attempting to write to the SAVELOG "
                                                "directory. Saving log files is disabled.\n",
                                                MasterName));
        return true;
    }
};

} // namespace

void addControlCommands(CommandTable& commands)
{
    commands.add<ControlCommand>(ControlCmd, "Control");
    commands.add<DisableSavelogCommandIn>(DisableSavelogCmd, "DisableSavelog");
}

// Under NotFlag startDaemonThread starts no daemon, so there is none to order about;
// sendResumeCommand follows the same rule.
void sendDrainCommand(std::initializer_list<daemon_index> receivers)
{
    if (!theMaster().options.NotFlag)
        order(receivers, DrainCmd, ForEver);
}

void sendResumeCommand(std::initializer_list<daemon_index> receivers)
{
    if (!theMaster().options.NotFlag)
        order(receivers, ResumeCmd, ForEver);
}

bool enableLogs(bool on)
{
    sendSwitch({STARTD, SCHEDD, CM, REGMGR}, ControlLogCmd, on);
    // The farewell has to be written while printing is still on, and the resuming message once it
    // is on again. The latter depends on wasOn, so turning on logs that are already on adds no
    // message.
    if (!on)
        dprintfx(Debug::Always, "Logs being turned off\n\n--------------------\n\n");
    const bool wasOn = Printer::enablePrint(on);
    if (on && !wasOn)
        dprintfx(Debug::Always, "++++++++++++++++++++\n\nResuming logs\n");
    return wasOn;
}

// Unlike enableLogs, this writes its message on every call, whether or not the state changes, and
// does not tell the earlier state.
void enableSavelogs(bool on)
{
    sendSwitch({STARTD, SCHEDD, CM, REGMGR}, ControlSavelogCmd, on);
    dprintfx(Debug::Always, on ? "Request received to resume save logs\n" : "Request received to disable save logs\n");
    LogFile::enableSaving(on);
}

void enableAccounting(bool on)
{
    sendSwitch({SCHEDD}, ControlAccountingCmd, on);
}

void enableReservationAccounting(bool on)
{
    sendSwitch({SCHEDD}, ControlReservationAccountingCmd, on);
}

} // namespace master
