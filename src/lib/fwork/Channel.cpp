// Connecting, greeting and sending.
#include "fwork/Channel.h"

#include "stream/Identity.h"
#include "thread/Timer.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr long PauseBetweenAttempts = Second / 4;
constexpr long FirstPauseAfterTurningAway = Second / 10;
constexpr long LongestPauseAfterTurningAway = 4 * Second;

long randomBelow(long bound)
{
    unsigned long bits = 0;
    if (getrandom(&bits, sizeof bits, 0) != sizeof bits)
        bits = static_cast<unsigned long>(getpid()) * 2654435761UL + static_cast<unsigned long>(Dispatcher::now());
    return static_cast<long>(bits % static_cast<unsigned long>(bound));
}

// Whether the listener had taken the connection, which then ended or stayed silent: a refusal or an unreachable host
// leaves it unconnected.
bool wasAccepted(const QvSocket& socket)
{
    const int error = errno;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return error == ECONNRESET || error == EPIPE ||
           getpeername(socket.fd(), reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

// Sockets lie in a directory where any user can take a name that is free, and pose as a daemon.
QvSocket connectToTrusted(const string& path)
{
    QvSocket socket = QvSocket::connectUnix(path);
    if (!socket)
        return {};
    if (const Caller listener{unixPeerUser(socket.fd())}; listener.isDaemon() || listener.uid == getuid())
        return socket;
    dprintfx(Debug::Always, "%s: The socket %s is another user's.\n", dprintf_command(), path.c_str());
    errno = EACCES;
    return {};
}

} // namespace

Destination Destination::localStartd()
{
    return onPath(QV_XactStartd, settings().comm + "/.startd_sun");
}

// A listener whose strangers' places are all taken lets a newcomer wait for a while, then closes it before it is
// greeted; one whose user holds all her places lets it wait once introduced, then resets it with its request unread.
// Nothing of the request has been served then, so calling again is safe: after a growing pause, of which chance decides
// a part so that the callers of one machine do not come back together, until the usual time-out.
Channel::Channel(const Destination& destination, const string& speaksFor)
    : _destination(destination), _speaksFor(speaksFor), _daemon(destination.daemon)
{
    if (!destination.path.empty()) {
        _socket = connectToTrusted(destination.path);
        return;
    }
    _givenUp = Dispatcher::now() + QvSocket::DefaultTimeout;
    _pause = FirstPauseAfterTurningAway;
    connectWhileTurnedAway();
}

Channel::Channel(QvSocket socket, const Destination& destination, const string& speaksFor)
    : _destination(destination),
      _speaksFor(speaksFor),
      _daemon(destination.daemon),
      _givenUp(Dispatcher::now() + QvSocket::DefaultTimeout),
      _pause(FirstPauseAfterTurningAway)
{
    introduce(std::move(socket));
}

bool Channel::connectWhileTurnedAway()
{
    while (!connectToAnAddress())
        if (!pausedToCallAgain(false))
            return false;
    return true;
}

bool Channel::connectToAnAddress()
{
    bool turnedAway = false;
    errno = EHOSTUNREACH;
    bool stayed = false;
    for (const Address& address : _destination.addresses()) {
        introduce(QvSocket::beginConnect(address));
        if (_socket)
            return true;
        stayed = stayed || (_turnedAway && _stayedOnThisMachine);
        turnedAway = turnedAway || _turnedAway;
    }
    _turnedAway = turnedAway;
    _stayedOnThisMachine = stayed;
    return false;
}

void Channel::introduce(QvSocket socket)
{
    _turnedAway = _stayedOnThisMachine = _resetUnread = _toAnotherMachine = false;
    _requests = 0;
    if (!socket)
        return;
    QvStream stream(socket);
    Greeting greeting;
    socket.timeout_interval = QvSocket::ConnectTimeout;
    if (!stream.receiveRecord(greeting)) {
        const int error = errno;
        _turnedAway = wasAccepted(socket);
        _stayedOnThisMachine = _turnedAway && staysOnThisMachine(socket.fd());
        errno = error;
        return;
    }
    socket.timeout_interval = QvSocket::DefaultTimeout;

    Introduction introduction{ProtocolVersion, _speaksFor, {}};
    if ((_toAnotherMachine = !staysOnThisMachine(socket.fd())))
        introduction.seal(greeting.nonce, Address::remoteEnd(socket.fd()));
    if (!stream.sendRecord(introduction))
        return;
    _peerVersion = greeting.version;
    _socket = std::move(socket);
}

bool Channel::pausedToCallAgain(bool reset)
{
    const long paused = _pause / 2 + randomBelow(_pause);
    _pause = std::min(2 * _pause, LongestPauseAfterTurningAway);
    if (!_turnedAway || Dispatcher::now() + paused >= _givenUp)
        return false;
    if (reset)
        dprintfx(Debug::Transactions, "%s reset the connection before reading its request; calling again in %ld ms.\n",
                 _destination.describe().c_str(), paused);
    else
        dprintfx(Debug::Transactions, "%s closed the connection before its greeting; calling again in %ld ms.\n",
                 _destination.describe().c_str(), paused);
    Thread::sleep(paused);
    return true;
}

// A reset leaves the connection closed, where an orderly end leaves it waiting for this end's close. Its peer's address
// is gone with it, so where it led is known from its introduction.
bool Channel::resetUnread(long receivedBefore) const
{
    tcp_info state{};
    socklen_t length = sizeof state;
    return _toAnotherMachine && _requests == 1 && _socket.bytesRead == receivedBefore &&
           getsockopt(_socket.fd(), IPPROTO_TCP, TCP_INFO, &state, &length) == 0 && state.tcpi_state == TCP_CLOSE;
}

bool Channel::execute(OutboundTransAction& transaction)
{
    if (!attempt(transaction))
        _socket = {};
    return transaction.success;
}

bool Channel::attempt(OutboundTransAction& transaction)
{
    if (!_socket)
        return transaction.success = false;
    ++_requests;
    QvStream stream(_socket);
    stream.setPeerVersion(_peerVersion);
    return transaction.executeCommand(stream, _daemon);
}

bool Channel::call(int command, Request::Conversation conversation)
{
    for (;;) {
        Request request(command, 0, conversation);
        const long receivedBefore = _socket.bytesRead;
        if (attempt(request))
            return true;
        const bool unread = _socket && resetUnread(receivedBefore);
        _socket = {};
        if (!unread)
            return false;
        _turnedAway = _resetUnread = true;
        if (!pausedToCallAgain(true) || !connectWhileTurnedAway())
            return false;
    }
}

void Channel::finish()
{
    _socket.timeout_interval = 0;
    if (_socket)
        QvStream(_socket).sendRecord(EOCMD);
    _socket = {};
}

bool sendNow(const Destination& destination, OutboundTransAction& transaction)
{
    for (;;) {
        Channel channel(destination);
        if (!channel)
            dprintfx(Debug::Transactions, "Cannot connect to %s: %s\n", destination.describe().c_str(),
                     errorText(errno));
        if (channel.execute(transaction)) {
            channel.finish();
            return true;
        }
        if (transaction.reInit() != OutboundTransAction::RETRY)
            return false;
        if (destination.path.empty())
            Thread::sleep(PauseBetweenAttempts);
    }
}

bool sendDatagram(const string& host, int port, int command)
{
    datum request;
    QvStream(request).sendRecord(command, RouteFlag(OutboundTransAction::transactionOrigin, QV_XactMaster, command));
    const std::vector<Address> addresses = Address::resolve(host, port, settings().usesIpv6());
    return !addresses.empty() &&
           QvSocket::sendDatagram(addresses.front(), {request.dptr(), static_cast<size_t>(request.dsize())});
}
