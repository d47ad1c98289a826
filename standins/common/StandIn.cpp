// The skeleton of a stand-in daemon.
#include "standins/common/StandIn.h"

#include "sdo/Attribute.h"
#include "standins/common/Control.h"
#include "util/UserId.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace standin {

namespace {

// Of the file of what a stand-in received, and of the one before.
constexpr long LargestReceived = 64L << 20;

StandIn& theStandIn()
{
    return static_cast<StandIn&>(*QvNetProcess::theQvNetProcess);
}

Ref<Element> elementOf(QV_Type type, const string& text)
{
    if (type == QV_StringType)
        return Element::allocate_string(text);
    if (const std::optional<long> number = parseLong(text); number && type != QV_ArrayType && type != QV_FloatType)
        return Element::allocate_int64(*number);
    if (const std::optional<double> number = parseDouble(text); number && type == QV_FloatType)
        return Element::allocate_float(*number);
    Vector<Ref<Element>> items;
    for (const string& item : split(text, ","))
        items.push_back(elementOf(parseLong(item) ? QV_IntegerType : QV_StringType, item));
    return Element::allocate_array(std::move(items));
}

} // namespace

class StandIn::Served : public InboundTransAction {
public:
    bool accepts(const Caller& sender) const override
    {
        if (command() == OrderCmd)
            return sender.listener == ControlListener && sender.isVerified();
        return service().senders == Anyone ? sender.isVerified() : sender.isDaemon();
    }
    bool do_command() override { return service().handler({*stream, *machine, *caller}); }

private:
    const Service& service() const { return theStandIn()._services.at(command()); }
};

bool Incoming::recordLine(const string& words) const
{
    theStandIn().writeDown(stripped(
        formatted("%s %s: %s", transaction_name(stream.routeFlag().command()), peer.name.c_str(), words.c_str())));
    return true;
}

StandIn::StandIn(const char* name, QV_RouteDaemon origin, DaemonSettings Settings::*own, int Ports::*port)
    : QvNetProcess(MultiThreaded, origin, own), _name(name), _program("Corval_" + _name), _port(port)
{}

void StandIn::serves(int code, Handler handler, Senders senders)
{
    _services[code] = {std::move(handler), senders};
    commands.add<Served>(AllCommands(code), transaction_name(code));
}

void StandIn::obeys(const string& name, Order order)
{
    _orders[name] = {[order = std::move(order)](const Strings& words, uid_t) { return order(words); }};
}

// As the daemons write their logs, but that a file that was removed is made again.
void StandIn::writeDown(const string& line) const
{
    const string path = settings().logDirectory + '/' + _name + ".received";
    const string text = line + '\n';
    const auto open = [&] { return FileDesc::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644); };
    const MutexLock hold(_receivedLock);
    const EffectiveUser owner(settings().masterFile.uid);
    FileDesc file = open();
    struct stat status {};
    if (file && fstat(file.fd(), &status) == 0 && status.st_size >= LargestReceived &&
        rename(path.c_str(), (path + ".old").c_str()) == 0)
        file = open();
    file.write(text.c_str(), text.length());
}

void StandIn::initialize(int argc, char** argv)
{
    _arguments.assign(argv + 1, argv + argc);
    QvNetProcess::initialize(argc, argv);

    serves(OrderCmd, [this](const Incoming& request) { return obey(request); });
    obeys("exit", [](const Strings& words) -> string { exitNow(numberAt(words, 0)); });
    servesNotice(CMnotifyCmd, ManagerRole::Central);
    servesNotice(RESDnotifyCmd, ManagerRole::Resource);
    servesNotice(RegMgrNotifyCmd, ManagerRole::Region);
    for (const int code : {DumplogsCmd, DumplocksCmd})
        records(code);
    for (const int code : {ControlLogCmd, ControlSavelogCmd, ControlAccountingCmd, ControlReservationAccountingCmd})
        serves(code, [](const Incoming& request) {
            int on = 0;
            return Element::routeInt(request.stream, on) && request.record(on) && request.stream.sendRecord(1);
        });
    setUp();
}

void StandIn::servesNotice(int code, ManagerRole role)
{
    serves(code, [this, role](const Incoming& request) {
        string manager;
        if (!request.stream.receiveRecord(manager))
            return false;
        changeManager(role, manager);
        managerChanged(role);
        return request.record(manager);
    });
}

void StandIn::startThreads()
{
    const ActionLocks locks(true);
    if (!_control.openUnix(controlSocket(_name), 0666))
        throw QvError(formatted("%s: Cannot open the control socket: %s\n", myName(), errorText(errno)));
    if (_port && !openStreamListener(streamListener, settings().ports.*_port))
        exitNow(1);
    writeDown("started: " + join(_arguments));
    started();
}

bool StandIn::obey(const Incoming& request)
{
    Strings words;
    if (!request.stream.receiveRecord(words))
        return false;
    try {
        const auto order = _orders.find(wordAt(words, 0));
        if (order == _orders.end())
            throw QvError(formatted("%s has no order \"%s\".\n", myName(), words[0].c_str()));
        const uid_t giver = *request.caller.uid;
        if (giver != RootUid && !order->second.fromUsers)
            throw QvError(formatted("%s takes the order \"%s\" from root alone.\n", myName(), words[0].c_str()));
        return request.stream.sendRecord(true, order->second.order({words.begin() + 1, words.end()}, giver));
    } catch (const QvError& error) {
        return request.stream.sendRecord(false, error.explain());
    }
}

void StandIn::handleSighup()
{
    QvNetProcess::handleSighup();
    const ActionLocks locks(true);
    reconfigured();
    writeDown("SIGHUP");
}

void StandIn::handleSigusr2()
{
    writeDown("SIGUSR2");
}

void StandIn::handleTermination(const char* signalName)
{
    const ActionLocks locks(true);
    writeDown(signalName);
    stopping();
    QvNetProcess::handleTermination(signalName);
}

bool recordPowerStates(const Incoming& request, const string& stepId)
{
    Strings nodes;
    if (!request.stream.get(nodes))
        return false;
    for (string& node : nodes) {
        int state = 0;
        if (!request.stream.get(state))
            return false;
        node.appendf("=%d", state);
    }
    return request.recordLine(stripped(stepId + ' ' + wordsOf(nodes)));
}

std::vector<QV_Specification> setAttributes(Context& record, const Strings& assignments)
{
    std::vector<QV_Specification> ids;
    for (const string& assignment : assignments) {
        const int equals = assignment.find('=');
        const string name = "QV_Var" + assignment.substr(0, equals);
        const auto row = std::ranges::find(record.attributes(), name, &Attribute::name);
        if (equals < 0 || row == record.attributes().end() ||
            !record.insert(row->id(), elementOf(row->type(), assignment.substr(equals + 1))))
            throw QvError("Cannot set " + assignment + '\n');
        ids.push_back(row->id());
    }
    return ids;
}

const string& wordAt(const Strings& words, size_t index)
{
    if (index >= words.size())
        throw QvError("The order needs more words.\n");
    return words[index];
}

int numberAt(const Strings& words, size_t index)
{
    if (const std::optional<int> number = parseInt(wordAt(words, index)))
        return *number;
    throw QvError(words[index] + " is not a number.\n");
}

} // namespace standin
