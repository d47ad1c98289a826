// Accepting connections and receiving datagrams.
#include "fwork/Listener.h"

#include "fwork/Connection.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr long PauseWithoutDescriptors = 100;
constexpr int LongestDatagram = 64;
// Heartbeats can be forged, and each costs a name look-up.
constexpr int MostWaitingDatagrams = 32;

std::atomic<int> waitingDatagrams;

} // namespace

bool ListenInfo::openTcp(int port)
{
    return listenOn(QvSocket::listenTcp(settings().usesIpv6(), port), [this] { acceptOne(); });
}

bool ListenInfo::openUdp(int port)
{
    return listenOn(QvSocket::bindUdp(Address::any(settings().usesIpv6(), port)), [this] { receiveDatagram(); });
}

bool ListenInfo::openUnix(const string& path, mode_t mode, Acceptor acceptor)
{
    QvSocket opened = QvSocket::listenUnix(path, mode);
    if (opened)
        _path = path;
    _acceptor = std::move(acceptor);
    return listenOn(std::move(opened), [this] { acceptOne(); });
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

void ListenInfo::acceptOne()
{
    QvSocket accepted;
    {
        const MutexLock hold(_lock);
        if (_mostConnections && Connection::count() >= *_mostConnections)
            return _pause.enable(PauseWithoutDescriptors, _onReadable);
        accepted = socket.accept();
        if (accepted || (errno != EMFILE && errno != ENFILE))
            watch();
        else
            _pause.enable(PauseWithoutDescriptors, _onReadable);
    }
    if (accepted && _acceptor)
        _acceptor(std::move(accepted));
    else if (accepted)
        Connection::adopt(std::move(accepted), _path.empty() ? Connection::Tcp : Connection::Unix, _commands, _tag);
}

void ListenInfo::receiveDatagram()
{
    char bytes[LongestDatagram];
    sockaddr_storage storage{};
    auto* const from = reinterpret_cast<sockaddr*>(&storage);
    socklen_t length = sizeof storage;

    const MutexLock hold(_lock);
    const ssize_t count = recvfrom(socket.fd(), bytes, sizeof bytes, 0, from, &length);
    watch();
    if (count <= 0 || waitingDatagrams >= MostWaitingDatagrams)
        return;
    ++waitingDatagrams;
    Thread::submit([this, request = datum(bytes, count), source = Address(from, length)] {
        if (Machine* const sender = Machine::find_machine(source.hostName())) {
            QvStream stream(request);
            _commands.serveRequest(stream, *sender, Caller{{}, _tag});
        }
        --waitingDatagrams;
    });
}

bool daemon_running(int port)
{
    return !QvSocket::listenTcp(settings().usesIpv6(), port) && errno == EADDRINUSE;
}
