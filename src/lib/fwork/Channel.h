// The calling end of a connection.
#pragma once

#include "fwork/TransAction.h"
#include "stream/QvSocket.h"

// A daemon's TCP port on a host, or a Unix socket.
struct Destination {
    QV_RouteDaemon daemon = QV_XactIgnore;
    string host;
    int Ports::*configuredPort = nullptr;
    int fixedPort = 0;
    string path = {};

    static Destination onPort(QV_RouteDaemon daemon, string host, int port)
    {
        return {daemon, std::move(host), nullptr, port};
    }
    static Destination onPath(QV_RouteDaemon daemon, string path) { return {daemon, {}, nullptr, 0, std::move(path)}; }
    static Destination master(string host) { return {QV_XactMaster, std::move(host), &Ports::master}; }
    static Destination startd(string host) { return {QV_XactStartd, std::move(host), &Ports::startd}; }
    static Destination schedd(string host) { return {QV_XactSchedd, std::move(host), &Ports::schedd}; }
    static Destination negotiator(string host) { return {QV_XactCM, std::move(host), &Ports::negotiator}; }
    static Destination collector(string host) { return {QV_XactCM, std::move(host), &Ports::collector}; }
    static Destination resourceManager(string host) { return {QV_XactResd, std::move(host), &Ports::resourceManager}; }
    static Destination regionManager(string host) { return {QV_XactRegMgr, std::move(host), &Ports::regionManager}; }
    // The execution daemon's Unix socket on this machine.
    static Destination localStartd();

    int port() const { return configuredPort ? settings().ports.*configuredPort : fixedPort; }
    std::vector<Address> addresses() const { return Address::resolve(host, port(), settings().usesIpv6()); }
    string describe() const { return path.empty() ? host + ':' + port() : path; }
};

// Carries any number of requests, one after the other. Its operations block.
class Channel {
public:
    Channel() = default;
    // Not open, with errno, when the destination cannot be reached. Calls again while the listener turns it away.
    explicit Channel(const Destination& destination, const string& speaksFor = localHostName());
    // From a socket whose connection is under way.
    Channel(QvSocket socket, const Destination& destination, const string& speaksFor = localHostName());

    explicit operator bool() const { return _socket.isOpen(); }
    QvSocket& socket() { return _socket; }
    int peerVersion() const { return _peerVersion; }
    // Not open because the listener ended the connection, or kept it waiting, before its greeting, or reset it unread
    // once introduced: nothing of the request was served.
    bool turnedAway() const { return _turnedAway; }
    // Whether the listener knew the caller's user when it turned the connection away, as on this machine from the start
    // and from elsewhere once introduced: the user's own connections took the places.
    bool knewTheUser() const { return _stayedOnThisMachine || _resetUnread; }

    // One attempt. A failure closes the channel.
    bool execute(OutboundTransAction& transaction);
    // The same, but after a failure the caller closes it.
    bool attempt(OutboundTransAction& transaction);
    // Calls again, as a connect that is turned away does, while the listener resets the connection unread on its
    // first request: so the conversation may run more than once, each time from its start.
    bool call(int command, Request::Conversation conversation);
    // Tells the listener that no more requests follow (the code EOCMD), and closes.
    void finish();

private:
    // Connects, and calls again while the listener turns the connection away, until it is time to give up.
    bool connectWhileTurnedAway();
    // A connect to each address in turn, until one is greeted and introduced.
    bool connectToAnAddress();
    void introduce(QvSocket socket);
    // After the listener turned the connection away: whether it is still time to call again, after the pause, which
    // this takes. `reset` tells a connection reset unread from one closed before its greeting.
    bool pausedToCallAgain(bool reset);
    // The listener reset the connection, on its first request, before a byte of the reply came: it read nothing.
    bool resetUnread(long receivedBefore) const;

    Destination _destination;
    string _speaksFor;
    QvSocket _socket;
    QV_RouteDaemon _daemon = QV_XactIgnore;
    int _peerVersion = ProtocolVersion;
    bool _turnedAway = false;
    bool _stayedOnThisMachine = false;
    bool _resetUnread = false;
    bool _toAnotherMachine = false; // as the connection was introduced
    int _requests = 0;              // sent on this connection
    long _givenUp = 0;              // the first connect's time-out, on the dispatcher's clock
    long _pause = 0;                // before the next call, from which chance takes a part
};

// Sends on the calling thread, on a connection of its own, as often as reInit asks. Whether it succeeded.
bool sendNow(const Destination& destination, OutboundTransAction& transaction);
// A request without a body, as one datagram.
bool sendDatagram(const string& host, int port, int command);
