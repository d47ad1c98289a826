// Connecting, greeting and sending.
#include "fwork/Channel.h"

#include "stream/Identity.h"
#include "thread/Timer.h"

#include <cerrno>
#include <unistd.h>

namespace {

constexpr long PauseBetweenAttempts = Second / 4;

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

Channel::Channel(const Destination& destination, const string& speaksFor) : _daemon(destination.daemon)
{
    if (!destination.path.empty()) {
        _socket = connectToTrusted(destination.path);
        return;
    }
    const std::vector<Address> addresses = destination.addresses();
    errno = EHOSTUNREACH;
    for (const Address& address : addresses)
        if ((*this = Channel(QvSocket::beginConnect(address), destination, speaksFor)))
            return;
}

Channel::Channel(QvSocket socket, const Destination& destination, const string& speaksFor) : _daemon(destination.daemon)
{
    if (!socket)
        return;
    QvStream stream(socket);
    Greeting greeting;
    socket.timeout_interval = QvSocket::ConnectTimeout;
    if (!stream.receiveRecord(greeting))
        return;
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
