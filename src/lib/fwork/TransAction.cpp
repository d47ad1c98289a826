// Running one transaction, inbound or outbound.
#include "fwork/TransAction.h"

#include "fwork/RepeatedLines.h"
#include "thread/Thread.h"
#include "util/UserId.h"

namespace {

// Who the request that this thread serves came from, when it is not a daemon: what the request logs as it fails, the
// caller can repeat at will.
thread_local const string* servedCaller = nullptr;

// For as long as a request is served.
class Serving {
public:
    explicit Serving(const string* caller) : _outer(std::exchange(servedCaller, caller)) {}
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;
    ~Serving() { servedCaller = _outer; }

private:
    const string* _outer;
};

__attribute__((format(printf, 1, 0))) void vlogRepeatable(const char* format, va_list arguments)
{
    if (servedCaller)
        RepeatedLines::ofFormat(format).vlog(Debug::Always, *servedCaller, format, arguments);
    else
        dprintfx(Debug::Always, "%s", vformatted(format, arguments).c_str());
}

} // namespace

const char* transaction_name(int command)
{
    switch (command) {
#define NAME(name, code)                                                                                               \
    case name:                                                                                                         \
        return #name;
        CORVAL_COMMANDS(NAME)
#undef NAME
    }
    return "UnknownCmd";
}

bool Caller::isDaemon() const
{
    return uid == RootUid || uid == settings().masterFile.uid;
}

bool Caller::isAdministrator() const
{
    return isDaemon() || (uid && settings().isAdministrator(userName()));
}

string Caller::userName() const
{
    return uid ? ::userName(*uid) : string();
}

string Caller::uidText() const
{
    return uid ? string(*uid) : string("?");
}

bool Caller::mayActAs(const string& user) const
{
    if (uid == RootUid)
        return true;
    const std::optional<Account> account = getpwnam_qv(user);
    return account && uid == account->uid;
}

void TransAction::reExecute()
{
    const ActionLocks locks(needsControl());
    if (!admit()) {
        success = false;
        return;
    }
    stream->setFilter(this);
    log_trans_start();
    success = do_command();
    stream->setFilter(nullptr);
}

bool InboundTransAction::admit()
{
    if (accepts(*caller))
        return true;
    static RepeatedLines refusals;
    const string sender = caller->uid ? formatted("user %u", *caller->uid) : "an unverified caller";
    if (const std::optional<int> held = refusals.due(formatted("%s %s %d", sender.c_str(), peerName(), command())))
        dprintfx(Debug::Always, "%s: Refused %s from %s on %s.%s\n", dprintf_command(), transaction_name(command()),
                 sender.c_str(), peerName(), RepeatedLines::heldBack(*held).c_str());
    validateFailure();
    return false;
}

string InboundTransAction::callerKey() const
{
    return formatted("%s %s", caller->uidText().c_str(), peerName());
}

bool InboundTransAction::serve(QvStream& request, Machine& peer, const Caller& sender, const char* driver)
{
    dprintfx(Debug::References, "%s: Transaction[%p] reference count incremented to %d\n", driver,
             static_cast<void*>(this), display_ref());
    stream = &request;
    machine = &peer;
    caller = &sender;
    peer.counter.incrData(TOTAL_IN_TRANSACTIONS);
    const bool repeatable = !sender.isDaemon();
    const string key = repeatable ? callerKey() : string();
    const Serving serving(repeatable ? &key : nullptr);
    if (commandFilter())
        dprintfx(Debug::Transactions, "%1$s: Filter prevented transaction from executing.\n", dprintf_command());
    else
        reExecute();
    if (!success)
        peer.counter.incrData(FAILED_IN_TRANSACTIONS);
    dprintfx(Debug::References, "%s: Transaction[%p] reference count decremented to %d\n", driver,
             static_cast<void*>(this), display_ref() - 1);
    return success && request.connection();
}

OutboundTransAction::_reinit_rc OutboundTransAction::reInit()
{
    if (retries_left == RetryForEver)
        return RETRY;
    if (retries_left == 0)
        return DEQUEUE;
    --retries_left;
    return RETRY;
}

bool OutboundTransAction::executeCommand(QvStream& connection, QV_RouteDaemon destination)
{
    const RouteFlag flag(transactionOrigin, destination, _command);
    stream = &connection;
    stream->setRouteFlag(flag);
    stream->setSide(QvStream::Side::Caller);
    if ((success = stream->put(_command, flag)))
        reExecute();
    stream = nullptr;
    return success;
}

void logRepeatable(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vlogRepeatable(format, arguments);
    va_end(arguments);
}

bool failure(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vlogRepeatable(format, arguments);
    va_end(arguments);
    return false;
}
