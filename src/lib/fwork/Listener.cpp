// Accepting connections and receiving datagrams.
#include "fwork/Listener.h"

#include "fwork/Connection.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr long PauseWithoutDescriptors = 100;
// When many connect at once, each turn of the dispatcher takes several: watching the listener again costs as much.
constexpr size_t AcceptsAtATurn = 32;
constexpr int LongestDatagram = 64;
// Heartbeats can be forged, and each costs a name look-up.
constexpr int MostWaitingDatagrams = 32;
// Datagrams share the dispatcher with everything else; but taking one a turn, a burst would fill the socket.
constexpr int DatagramsAtATurn = 64;
// Holds a burst of some thousands: the kernel charges about a kilobyte for each datagram.
constexpr int DatagramReceiveBuffer = 4 << 20;

std::atomic<int> waitingDatagrams;

} // namespace

bool ListenInfo::openTcp(int port)
{
    return openTcp(QvSocket::listenTcp(settings().usesIpv6(), port));
}

bool ListenInfo::openTcp(QvSocket listening)
{
    return listenOn(std::move(listening), [this] { acceptWaiting(); });
}

bool ListenInfo::openUdp(int port, UnreservedDatagram unreserved)
{
    QvSocket opened = QvSocket::bindUdp(Address::any(settings().usesIpv6(), port), QvSocket::Senders::ReservedPorts);
    if (opened)
        opened.enlargeReceiveBuffer(DatagramReceiveBuffer);
    _unreserved = std::move(unreserved);
    _datagrams.emplace(DatagramsAtATurn, LongestDatagram);
    return listenOn(std::move(opened), [this] { receiveDatagram(); });
}

bool ListenInfo::openUnix(const string& path, mode_t mode, Acceptor acceptor, AcceptFailure failed,
                          const std::optional<Claimant>& claimant)
{
    const Claimant own{geteuid(), getegid(), settings().masterFile.uid, {}};
    QvSocket opened = QvSocket::listenUnix(path, mode, claimant.value_or(own));
    if (opened)
        _path = path;
    _acceptor = std::move(acceptor);
    _failed = std::move(failed);
    return listenOn(std::move(opened), [this] { acceptWaiting(); });
}

bool ListenInfo::listenOn(QvSocket opened, Work onReadable)
{
    if (!opened)
        return false;
    const MutexLock hold(_lock);
    socket = std::move(opened);
    _onReadable = std::move(onReadable);
    watch();
    return true;
}

void ListenInfo::watch()
{
    if (socket)
        Dispatcher::register_fd(socket.fd(), Dispatcher::Readable, _onReadable);
}

void ListenInfo::close()
{
    const MutexLock hold(_lock);
    if (!socket)
        return;
    Dispatcher::unregister_fd(socket.fd());
    socket.close();
    if (!_path.empty())
        unlink(_path.c_str());
}

void ListenInfo::acceptWaiting()
{
    std::vector<QvSocket> accepted;
    int failure = 0;
    {
        const MutexLock hold(_lock);
        bool pause = false;
        while (accepted.size() < AcceptsAtATurn) {
            if (_mostConnections && Connection::count() + int(accepted.size()) >= *_mostConnections) {
                pause = true;
                break;
            }
            QvSocket one = socket.accept();
            if (one) {
                _failing = false;
                accepted.push_back(std::move(one));
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            // The kernel wants the descriptor before it looks at the queue, so right after an accept that took the
            // last one this says nothing of a caller: one is waiting only if the socket is still readable next turn.
            if (!accepted.empty())
                break;
            // Out of descriptors or memory: the caller waits in the queue, which a new socket would throw away, and
            // the socket stays readable, so watching it again at once would spin.
            pause = true;
            if (!std::exchange(_failing, true))
                failure = errno;
            break;
        }
        pause ? _pause.enable(PauseWithoutDescriptors, _onReadable) : watch();
    }
    if (failure && _failed)
        _failed(failure);
    for (QvSocket& one : accepted)
        if (_acceptor)
            _acceptor(std::move(one));
        else
            Connection::adopt(std::move(one), _path.empty() ? Connection::Tcp : Connection::Unix, _commands, _tag);
}

void ListenInfo::receiveDatagram()
{
    const MutexLock hold(_lock);
    int count = 0;
    while ((count = _datagrams->receive(socket)) < 0 && errno == EINTR) {
    }
    for (int index = 0; index < count; ++index) {
        const std::string_view bytes = _datagrams->bytes(index);
        datum request(bytes.data(), bytes.size());
        const Address source = _datagrams->source(index);
        if (!source.hasReservedPort())
            _unreserved(request, source);
        else if (!request.empty())
            queueDatagram(std::move(request), source);
    }
    watch();
}

void ListenInfo::queueDatagram(datum request, const Address& source)
{
    if (waitingDatagrams >= MostWaitingDatagrams)
        return;
    ++waitingDatagrams;
    Thread::submit([this, request = std::move(request), source] {
        if (Machine* const sender = Machine::find_machine(source.hostName())) {
            QvStream stream(request);
            _commands.serveRequest(stream, *sender, Caller{.uid = {}, .listener = _tag, .datagram = true});
        }
        --waitingDatagrams;
    });
}

bool daemon_running(int port)
{
    return !QvSocket::listenTcp(settings().usesIpv6(), port) && errno == EADDRINUSE;
}
