// Running one transaction, inbound or outbound.
#include "fwork/TransAction.h"

#include "fwork/RepeatedLines.h"
#include "thread/Thread.h"
#include "util/UserId.h"

// NAME turns each entry of the command list into a case that returns the entry's own name as text,
// so a command added to the list needs no change here.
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
    // An empty uid equals no number, so an unverified caller is not taken for a daemon.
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

string Caller::linesKey(const string& machine, std::optional<int> request) const
{
    if (datagram || isAdministrator())
        return string();
    const string key = formatted("%s %s", uidText().c_str(), machine.c_str());
    // User 501 on node3 with request 12 gives "501 node3 12", and "501 node3" without a request.
    // An unverified caller has "?" in place of the number.
    return request ? formatted("%s %d", key.c_str(), *request) : key;
}

bool Caller::mayActAs(const string& user) const
{
    if (uid == RootUid)
        return true;
    const std::optional<Account> account = getpwnam_qv(user);
    // An unknown user name yields no account and is refused, and so is an unverified caller, whose
    // empty uid matches no account.
    return account && uid == account->uid;
}

void TransAction::reExecute()
{
    // The locks are held until this method returns, so the admission check and the work see the
    // same configuration.
    const ActionLocks locks(needsControl());
    if (!admit()) {
        success = false;
        return;
    }
    // The transaction filters the stream only while it runs. The stream can outlive it, so the
    // filter is taken off again afterwards.
    stream->setFilter(this);
    log_trans_start();
    success = do_command();
    stream->setFilter(nullptr);
}

bool InboundTransAction::admit()
{
    if (accepts(*caller))
        return true;
    // One holder serves the refusals of all inbound transactions, and the request code in the key
    // keeps those of different commands apart.
    static RepeatedLines refusals;
    const string sender = caller->uid ? formatted("user %u", *caller->uid) : "an unverified caller";
    refusals.log(Debug::Always, caller->linesKey(peerName(), command()), "%s: Refused %s from %s on %s.\n",
                 dprintf_command(), transaction_name(command()), sender.c_str(), peerName());
    validateFailure();
    return false;
}

bool InboundTransAction::serve(QvStream& request, Machine& peer, const Caller& sender, const char* driver)
{
    // A caller who is not a daemon can repeat the request at will, and with it every line that it logs.
    CallerLines lines(sender, peer);
    dprintfx(Debug::References, "%s: Transaction[%p] reference count incremented to %d\n", driver,
             static_cast<void*>(this), display_ref());
    // These three must be set before the filter and reExecute run: admit reads the caller, and a
    // refusal also needs the machine's name and the stream's command. They point to the driver's
    // objects and own nothing.
    stream = &request;
    machine = &peer;
    caller = &sender;
    peer.counter.incrData(TOTAL_IN_TRANSACTIONS);
    // A filtered transaction leaves `success` as it was, true from the start, so it need not count
    // as a failure or end the connection.
    if (commandFilter())
        dprintfx(Debug::Transactions, "%1$s: Filter prevented transaction from executing.\n", dprintf_command());
    else
        reExecute();
    if (!success)
        peer.counter.incrData(FAILED_IN_TRANSACTIONS);
    // No reference is dropped here; the line gives the present count less one, so 2 is logged as
    // 1.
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
    // With 2 retries, the first two failures answer RETRY and leave 1 and then 0; the third
    // answers DEQUEUE. That makes three attempts in all.
    --retries_left;
    return RETRY;
}

bool OutboundTransAction::executeCommand(QvStream& connection, QV_RouteDaemon destination)
{
    const RouteFlag flag(transactionOrigin, destination, _command);
    stream = &connection;
    stream->setRouteFlag(flag);
    stream->setSide(QvStream::Side::Caller);
    // The assignment is meant: if the command code cannot be written, `success` is already false
    // and do_command does not run.
    if ((success = stream->put(_command, flag)))
        reExecute();
    // The connection belongs to the caller and may be gone before the next attempt, so no pointer
    // to it is kept.
    stream = nullptr;
    return success;
}

bool failure(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vdprintfx(Debug::Always, format, arguments);
    va_end(arguments);
    return false;
}
