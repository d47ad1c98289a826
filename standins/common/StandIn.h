// What the stand-in daemons share: they obey orders, and write down what they receive.
#pragma once

#include "process/QvNetProcess.h"
#include "util/Mutex.h"
#include "util/QvError.h"

#include <map>

namespace standin {

// The words of a received value.
template <class Value>
string wordsOf(const Value& value)
{
    if constexpr (std::is_same_v<Value, string>)
        return value;
    else if constexpr (std::is_floating_point_v<Value>)
        return formatted("%g", value);
    else if constexpr (std::is_integral_v<Value> || std::is_enum_v<Value>)
        return string(long(value));
    else {
        Strings words;
        for (const auto& item : value)
            words.push_back(wordsOf(item));
        return "[" + join(words) + ']';
    }
}

// A request that is being served. Its stream decodes the body.
struct Incoming {
    QvStream& stream;
    Machine& peer;
    const Caller& caller;

    // Adds the line "Request host: words" to the file DAEMON.received in the log directory, which at its size limit
    // becomes DAEMON.received.old.
    template <class... Values>
    bool record(const Values&... values) const
    {
        return recordLine(join(Strings{wordsOf(values)...}));
    }
    bool recordLine(const string& words) const;
};

// Handlers, orders and timers all run under the control lock, which is given up while they wait for a peer. Orders come
// through the control socket alone: all of root's, and of a user's only those that the daemon that it stands for
// would take from her.
class StandIn : public QvNetProcess {
public:
    using Handler = std::function<bool(const Incoming&)>;
    // Takes the words after its name, and gives what the control command prints. Fails by throwing QvError.
    using Order = std::function<string(const Strings&)>;
    // The same for an order that any user may give, told who gave it.
    using UsersOrder = std::function<string(const Strings&, uid_t giver)>;
    enum Senders { Daemons, Anyone };

    const char* myName() const override { return _program.c_str(); }

    // A later call for the same code or name replaces an earlier one.
    void serves(int code, Handler handler, Senders senders = Daemons);
    // Root's orders.
    void obeys(const string& name, Order order);
    void obeysUsers(const string& name, UsersOrder order) { _orders[name] = {std::move(order), true}; }
    // Serves a request by writing down its values, and answering with the int if there is one.
    template <class... Body>
    void records(int code, std::optional<int> reply = {});

    void writeDown(const string& line) const;

protected:
    // `name` is the program's without "Corval_". A null port opens no listener.
    StandIn(const char* name, QV_RouteDaemon origin, DaemonSettings Settings::*own, int Ports::*port);

    // Registers the requests and orders; the configuration is not read yet.
    virtual void setUp() {}
    // The rest run under the control lock too.
    virtual void started() {}
    virtual void reconfigured() {}
    virtual void managerChanged(ManagerRole) {}
    virtual void stopping() {}

    const string& name() const { return _name; }

private:
    class Served;
    struct Service {
        Handler handler;
        Senders senders;
    };
    struct Obeyed {
        UsersOrder order;
        bool fromUsers = false;
    };

    static constexpr int ControlListener = 1;

    void initialize(int argc, char** argv) final;
    void startThreads() final;
    void handleSighup() final;
    void handleSigusr2() final;
    void handleTermination(const char* signalName) final;
    void servesNotice(int code, ManagerRole role);
    bool obey(const Incoming& request);

    const string _name;
    const string _program;
    int Ports::*const _port;
    Strings _arguments;
    std::map<int, Service> _services;
    std::map<string, Obeyed> _orders;
    mutable Mutex _receivedLock; // so that one of the writers at a time makes the file the one before
    ListenInfo _control{commands, ControlListener};
};

template <class... Body>
void StandIn::records(int code, std::optional<int> reply)
{
    serves(code, [reply](const Incoming& request) {
        std::tuple<Body...> body;
        const auto take = [&](Body&... values) {
            return request.stream.receiveRecord(values...) && request.record(values...);
        };
        return std::apply(take, body) && (!reply || request.stream.sendRecord(*reply));
    });
}

// Reads the nodes and states of a power state notice, and writes them down as "node=state" after the step id.
bool recordPowerStates(const Incoming& request, const string& stepId);

// Sets attributes from words such as "LoadAverage=1.5" or "StepList=a,b": the identifier's name without "QV_Var".
// Marks them as changed, and gives their identifiers. Throws QvError.
std::vector<QV_Specification> setAttributes(Context& record, const Strings& assignments);
// That word of an order. Throws QvError when it is missing.
const string& wordAt(const Strings& words, size_t index);
int numberAt(const Strings& words, size_t index);

} // namespace standin
