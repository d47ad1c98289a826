// Transactions: the requests that cross between the programs.
#pragma once

#include "config/Machine.h"
#include "fwork/AllCommands.h"
#include "stream/QvStream.h"
#include "util/Debug.h"

#include <functional>

// The user who made a connection, as far as the layer could verify it.
struct Caller {
    std::optional<uid_t> uid;
    int listener = 0; // the tag of the listener that took the connection
    // A datagram, which only root sends from a reserved port: known by its address alone, and writing what a daemon
    // writes.
    bool datagram = false;

    bool isVerified() const { return uid.has_value(); }
    // Root and the administrator account. They are believed about the machine that they speak for.
    bool isDaemon() const;
    // A daemon, or a user on the administrator list.
    bool isAdministrator() const;
    string userName() const;
    // The user id, or "?" for a caller not verified: whom the keys of held-back lines name.
    string uidText() const;
    // The key of the lines held for this caller on that machine, or of those of one request code: its user and the
    // machine, and the code. None for an administrator or a datagram, whose lines are never held.
    string linesKey(const string& machine, std::optional<int> request = {}) const;
    // Whether a request may name this user as its own: root may name anybody.
    bool mayActAs(const string& user) const;
};

class TransAction : public RefCounted, public RouteFilter {
public:
    // Does the work on `stream`. The result becomes `success`.
    virtual bool do_command() = 0;
    // Whether it runs under the global control lock.
    virtual bool needsControl() const { return true; }
    virtual void log_trans_start() {}
    // One attempt, with the configuration lock held for reading.
    void reExecute();

    bool success = true;

protected:
    virtual bool admit() { return true; }

    QvStream* stream = nullptr;
};

// Makes a transaction class run beside others, without the control lock.
template <class Base>
struct Concurrent : Base {
    using Base::Base;

    bool needsControl() const override { return false; }
};

// A received request. When do_command starts, the stream decodes the request's body. A failure ends the connection.
class InboundTransAction : public TransAction {
public:
    // Who may send it. A rule that depends on the body is checked in do_command.
    virtual bool accepts(const Caller& sender) const { return sender.isDaemon(); }
    virtual bool commandFilter() { return false; }
    // Runs in place of do_command for a sender who is refused.
    virtual void validateFailure() { success = true; }

    // Runs the transaction for its driver. True when the connection can carry another request.
    bool serve(QvStream& request, Machine& peer, const Caller& sender, const char* driver);

protected:
    bool send_ack(int ack) { return stream->sendRecord(ack); }
    int command() const { return stream->routeFlag().command(); }
    const char* peerName() const { return machine->name.c_str(); }

    Machine* machine = nullptr; // in the machine table when the caller is a daemon
    const Caller* caller = nullptr;

private:
    bool admit() final;
};

// A request to send. When do_command starts, the code is written and the stream encodes; do_command ends the record.
class OutboundTransAction : public TransAction {
public:
    enum _reinit_rc { DEQUEUE = 0, RETRY = 1, REMOVE = 2 };
    static constexpr int RetryForEver = -1;

    explicit OutboundTransAction(int command, int retries = RetryForEver) : _command(command), retries_left(retries) {}

    // After a failed attempt.
    virtual _reinit_rc reInit();
    // One attempt on an open stream.
    bool executeCommand(QvStream& connection, QV_RouteDaemon destination);
    int command() const { return _command; }

    // What the route flags of this process's requests name as their origin.
    static inline QV_RouteDaemon transactionOrigin = QV_XactCommand;

protected:
    // Reads a reply of one int.
    bool receive_ack(int& ack) { return stream->receiveRecord(ack); }
    int remoteVersion() const { return stream->getCommonVersion(); }

private:
    int _command;
    int retries_left;
};

// A request whose conversation is a function. It runs without the control lock.
class Request : public OutboundTransAction {
public:
    using Conversation = std::function<bool(QvStream&)>;

    Request(int command, int retries, Conversation conversation)
        : OutboundTransAction(command, retries), _conversation(std::move(conversation))
    {}

    bool do_command() override { return _conversation(*stream); }
    bool needsControl() const override { return false; }

private:
    Conversation _conversation;
};

// A request of one record that holds these values, and has no reply.
template <class... Values>
Ref<OutboundTransAction> notice(int command, int retries, Values... values)
{
    return makeRef<Request>(command, retries, [=](QvStream& stream) { return stream.sendRecord(values...); });
}

// Logs why a transaction fails, and is false: `return failure("...")`.
bool failure(const char* format, ...) __attribute__((format(printf, 1, 2)));
