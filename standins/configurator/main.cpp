// Stands in for Corval_configurator, which belongs in /usr/bin.
//
//   -d                          succeeds: there is no shared memory to remove
//   -u stop|recycle|reconfig    sends that control request to this machine's master
//   -r HOST                     prints the raw configuration of that host's master, which registers this host
//   -s HOST                     has that master check the database, and prints the change time that it then has
//   -x HOST                     has that master deregister this host
#include "api/ControlCommand.h"
#include "db/ConfigDatabase.h"
#include "process/ApiProcess.h"
#include "util/Printer.h"

namespace {

bool control(const string& keyword)
{
    const Ref<CtlParms> parms = makeRef<CtlParms>();
    if (!contains(Strings{"stop", "recycle", "reconfig"}, keyword) || parms->setCtlParms({keyword}) != CtlParms::Parsed)
        return false;
    ControlCommand command(parms);
    command.speakForAdministrator(settings().administrators);
    return command.sendTransaction(Destination::master(localHostName())) == ControlCommand::Accepted;
}

// A reply is a status and, after status 0, the answer.
template <class Answer>
bool receive(QvStream& stream, Answer& answer)
{
    int status = 0;
    if (!stream.sendRecord() || !stream.get(status))
        return false;
    if (status != 0)
        dprintfx(Debug::Error, "status %d\n", status);
    return status == 0 && stream.receiveRecord(answer);
}

bool printRawConfiguration(QvStream& stream)
{
    std::vector<datum> buffers;
    if (!receive(stream, buffers))
        return false;
    for (const datum& buffer : buffers)
        dprintfx(Debug::Output, "%s", buffer.dptr());
    return true;
}

bool printChangeTime(QvStream& stream)
{
    QvConfigDBStats stats;
    if (!receive(stream, stats))
        return false;
    dprintfx(Debug::Output, "%ld\n", stats.changeTime);
    return true;
}

bool ask(const string& host, AllCommands command, Request::Conversation conversation)
{
    Request request(command, 0, std::move(conversation));
    return sendNow({QV_XactMaster, formFullHostname(host), &Ports::masterConfig}, request);
}

bool run(const string& option, const string& value)
{
    if (option == "-d")
        return true;
    ApiProcess::create();
    OutboundTransAction::transactionOrigin = QV_XactConfigurator;
    if (option == "-r")
        return ask(value, RawCfgCmd, printRawConfiguration);
    if (option == "-s")
        return ask(value, ConfigStatsCmd, printChangeTime);
    if (option == "-x")
        return ask(value, DeregisterHostCmd, [](QvStream& stream) { return stream.sendRecord(); });
    return option == "-u" && control(value);
}

} // namespace

int main(int argc, char** argv)
{
    Printer::printToStdout();
    try {
        return run(argc > 1 ? argv[1] : "", argc > 2 ? argv[2] : "") ? 0 : 1;
    } catch (const QvError& error) {
        dprintfx(Debug::Error, "%s", error.explain().c_str());
        return 1;
    }
}
