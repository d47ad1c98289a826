// Queues of outbound transactions, and of work that stays inside the process.
#pragma once

#include "fwork/Channel.h"
#include "thread/Timer.h"
#include "util/Mutex.h"

#include <list>

// Sends its transactions to one destination, in order, on the pool. Waiting for a connection or for the next attempt
// costs no thread. Queuing neither blocks nor encodes, so it may be done under any lock.
class MachineQueue : public RefCounted {
public:
    // Called with the host after each failed connect but the first few of a row.
    using Unreachable = std::function<void(const string& host)>;

    explicit MachineQueue(Destination destination, Unreachable onUnreachable = {});

    void enqueue(Ref<OutboundTransAction> transaction);
    // What waits, and what comes later, goes to this host over a new connection. An attempt on another is broken off.
    void redirect(const string& host);
    // Drops what waits.
    void purge();
    string host() const;
    size_t size() const;

    // Waits until no queue of the process has anything that could still be sent at once, or the time has passed.
    static void flushAll(long milliseconds);

private:
    enum class State { Idle, Working, Pausing };

    void setState(State state);
    void wake();
    void work();
    void connect(const Destination& destination, std::vector<Address> addresses);
    void connected(const Destination& destination, QvSocket socket, std::vector<Address> otherAddresses);
    void connectFailed(const Destination& destination);
    void send(const Ref<OutboundTransAction>& transaction, const Destination& destination);
    void pause();

    const Unreachable _onUnreachable;
    Channel _channel; // the working thread's; while idle, the lock's

    mutable Mutex _lock; // guards the rest
    Destination _destination;
    std::list<Ref<OutboundTransAction>> _waiting;
    State _state = State::Idle;
    bool _redirected = false; // to another host
    bool _reconnect = false;
    int _socketInUse = -1; // during an attempt
    int _failures = 0;
    Timer _timer;
};

// Runs its work on the pool, one item at a time and in order.
class LocalQueue : public RefCounted {
public:
    // The work runs as a transaction does, with the configuration lock held for reading.
    void enqueue(Work work, bool withControl = false);

private:
    struct Item {
        Work work;
        bool withControl;
    };

    void run();

    Mutex _lock;
    std::list<Item> _waiting; // the first is running
};
