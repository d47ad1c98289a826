// Connecting, greeting and sending.
#include "fwork/Channel.h"

#include "stream/Identity.h"
#include "thread/Timer.h"

#include <cerrno>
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
// greeted. Nothing of the request has been sent then, so calling again is safe: after a growing pause, of which chance
// decides a part so that the callers of one machine do not come back together, until the usual time-out.
Channel::Channel(const Destination& destination, const string& speaksFor) : _daemon(destination.daemon)
{
    if (!destination.path.empty()) {
        _socket = connectToTrusted(destination.path);
        return;
    }
    const long givenUp = Dispatcher::now() + QvSocket::DefaultTimeout;
    for (long pause = FirstPauseAfterTurningAway;; pause = std::min(2 * pause, LongestPauseAfterTurningAway)) {
        bool turnedAway = false;
        errno = EHOSTUNREACH;
        bool stayed = false;
        for (const Address& address : destination.addresses()) {
            if ((*this = Channel(QvSocket::beginConnect(address), destination, speaksFor)))
                return;
            stayed = stayed || (_turnedAway && _stayedOnThisMachine);
            turnedAway = turnedAway || _turnedAway;
        }
        _turnedAway = turnedAway;
        _stayedOnThisMachine = stayed;
        const long paused = pause / 2 + randomBelow(pause);
        if (!turnedAway || Dispatcher::now() + paused >= givenUp)
            return;
        dprintfx(Debug::Transactions, "%s closed the connection before its greeting; calling again in %ld ms.\n",
                 destination.describe().c_str(), paused);
        Thread::sleep(paused);
    }
}

Channel::Channel(QvSocket socket, const Destination& destination, const string& speaksFor) : _daemon(destination.daemon)
{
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

    Introduction introduction{ProtocolVersion, speaksFor, {}};
    if (!staysOnThisMachine(socket.fd()))
        introduction.seal(greeting.nonce, Address::remoteEnd(socket.fd()));
    if (!stream.sendRecord(introduction))
        return;
    _peerVersion = greeting.version;
    _socket = std::move(socket);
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
    QvStream stream(_socket);
    stream.setPeerVersion(_peerVersion);
    return transaction.executeCommand(stream, _daemon);
}

bool Channel::call(int command, Request::Conversation conversation)
{
    Request request(command, 0, std::move(conversation));
    return execute(request);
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
