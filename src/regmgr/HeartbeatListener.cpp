// The heartbeat socket and its thread.
#include "regmgr/HeartbeatListener.h"

#include "cluster/Heartbeats.h"
#include "fwork/RepeatedLines.h"
#include "regmgr/HeartbeatLog.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace regmgr {
namespace {

constexpr const char* QueueLockName = "Heartbeat Status Queue";
constexpr size_t LongestDatagram = 128;
constexpr long GatheringPause = 100;
// A whole region's heartbeats can come in one burst, and the kernel charges about a kilobyte for each.
constexpr int ReceiveBuffer = 16 << 20;

// Anybody can send a datagram, so its bytes must not be able to forge a line of the log.
string printable(string text)
{
    for (int index = 0; index < text.length(); ++index)
        if (!isprint(static_cast<unsigned char>(text[index])))
            text[index] = '?';
    return text;
}

} // namespace

bool HeartbeatListener::startHeartbeatListenThread(int port)
{
    _port = port;
    const string name = "Heartbeat Listening Thread on " + string(port);
    return _started = openDgramSocket() && FileDesc::pipe(_stopNotice, _stopSwitch) &&
                      Thread::start([this] { adapterHeartbeatListen(); }, Thread::Unlocked, name.c_str()) == 0;
}

void HeartbeatListener::stop()
{
    if (!_started)
        return;
    _shuttingDown = true;
    _stopSwitch.close();
    _ended.wait();
}

bool HeartbeatListener::openDgramSocket()
{
    if (!(_socket = QvSocket::bindUdp(Address::any(settings().usesIpv6(), _port))))
        return failure("%s: Cannot listen on datagram port %d: %s\n", dprintf_command(), _port, errorText(errno));
    _socket.enlargeReceiveBuffer(ReceiveBuffer);
    return true;
}

void HeartbeatListener::adapterHeartbeatListen()
{
    dprintfx(HeartbeatLines, "HB: Heartbeat listen thread is listening on %d\n", _port);
    while (!_shuttingDown) {
        if (!_socket && !openDgramSocket()) {
            Thread::sleep(Second);
        } else if (!receiveOne() && !(errno == EAGAIN && awaitDatagram())) {
            dprintfx(Debug::Always, "HB: %s:: recvfrom() on %d returned error. errno=%d\n", __PRETTY_FUNCTION__, _port,
                     errno);
            _socket.close();
        }
    }
    dprintfx(HeartbeatLines, "HB: %s:: Returning because Regional manager is shutting down\n", __PRETTY_FUNCTION__);
    _socket.close();
    _ended.post();
}

bool HeartbeatListener::awaitDatagram() const
{
    pollfd watched[] = {{_socket.fd(), POLLIN, 0}, {_stopNotice.fd(), POLLIN, 0}};
    return poll(watched, std::size(watched), -1) > 0 || errno == EINTR;
}

bool HeartbeatListener::receiveOne()
{
    char bytes[LongestDatagram];
    sockaddr_storage storage{};
    auto* const from = reinterpret_cast<sockaddr*>(&storage);
    socklen_t length = sizeof storage;
    const ssize_t count = recvfrom(_socket.fd(), bytes, sizeof bytes, 0, from, &length);
    if (count < 0)
        return false;

    const std::string_view text(bytes, count);
    const string sender = Address(from, length).text();
    if (text.starts_with(HEARTBEAT_STRING)) {
        const WriteLock hold(hbStatusQueueLock, QueueLockName);
        hbStatusQueue.push_back({sender, time(nullptr)});
        hbStatusEvent.post();
    } else if (debugOn(HeartbeatLines)) {
        // Anybody can send datagrams, from countless addresses.
        static RepeatedLines unknown(Second, RepeatedLines::Traced::Held);
        unknown.log(HeartbeatLines, sender, "HB: %s:: Unknown string \"%s\" from %s\n", __PRETTY_FUNCTION__,
                    printable(text).c_str(), sender.c_str());
    }
    return true;
}

std::vector<Heartbeat> HeartbeatListener::takeBatch()
{
    hbStatusEvent.wait();
    Thread::sleep(GatheringPause);
    const WriteLock hold(hbStatusQueueLock, QueueLockName);
    hbStatusEvent.reset();
    return std::exchange(hbStatusQueue, {});
}

} // namespace regmgr
