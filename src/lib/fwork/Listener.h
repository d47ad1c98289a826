// Listening sockets.
#pragma once

#include "fwork/CommandTable.h"
#include "stream/DatagramBatch.h"
#include "stream/QvSocket.h"
#include "thread/Timer.h"
#include "util/Mutex.h"

// One listening socket, watched by the dispatcher. In a daemon it lives as long as the process.
class ListenInfo {
public:
    // Takes over what arrives, in place of the command table.
    using Acceptor = std::function<void(QvSocket accepted)>;
    // Hears of the first failed accept after a good one. The socket stays open, and its callers stay waiting.
    using AcceptFailure = std::function<void(int error)>;
    // Hears of a datagram from a port that any user can bind, on the dispatcher: it must neither block nor wait.
    using UnreservedDatagram = std::function<void(const datum& request, const Address& source)>;

    // The tag tells transactions through which listener their request came.
    explicit ListenInfo(const CommandTable& commands, int tag = 0) : _commands(commands), _tag(tag) {}
    ListenInfo(const ListenInfo&) = delete;
    ListenInfo& operator=(const ListenInfo&) = delete;
    ~ListenInfo() { close(); }

    // False, with errno, when the socket cannot be had. Port 0 takes any free one.
    bool openTcp(int port);
    // The same for a socket that already listens.
    bool openTcp(QvSocket listening);
    // Serves only datagrams from reserved ports, which only root can bind. The kernel drops the others, so that a flood
    // of them costs the real ones neither room in the socket's buffer nor the reading thread's time; where it cannot,
    // they go to `unreserved` as they arrive, and cost them at least no place in the queue and no name look-up.
    bool openUdp(int port, UnreservedDatagram unreserved);
    // In a folder where other users may create entries (see claimName); for this process's own user when no claimant
    // is given.
    bool openUnix(const string& path, mode_t mode, Acceptor acceptor = {}, AcceptFailure failed = {},
                  const std::optional<Claimant>& claimant = {});
    // Removes a Unix socket's file too.
    void close();

    // While the process holds so many connections, this listener's callers wait in the kernel's queue.
    void acceptOnlyBelow(int connections) { _mostConnections = connections; }

    bool isOpen() const { return socket.isOpen(); }
    int port() const
    {
        const MutexLock hold(_lock);
        return Address::localEnd(socket.fd()).port();
    }
    const string& path() const { return _path; }

private:
    bool listenOn(QvSocket opened, Work onReadable);
    void watch();
    void acceptWaiting();
    void receiveDatagram();
    void queueDatagram(datum request, const Address& source);

    const CommandTable& _commands;
    const int _tag;
    mutable Mutex _lock; // keeps the socket from being closed while the dispatcher or a reader of the port uses it
    QvSocket socket;
    string _path;
    Work _onReadable;
    Acceptor _acceptor;
    AcceptFailure _failed;
    UnreservedDatagram _unreserved;
    std::optional<DatagramBatch> _datagrams; // of a datagram socket
    bool _failing = false;                   // since the last accept that worked
    std::optional<int> _mostConnections;
    Timer _pause;
};

// Whether a listener of that TCP port exists on this machine.
bool daemon_running(int port);
