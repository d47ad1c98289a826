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
// A burst costs one system call for so many.
constexpr int DatagramsAtATurn = 64;
constexpr long GatheringPause = 100;
// New addresses come in bursts, a machine's at a time and a region's machines one after another. The kernel takes a
// while to check a filter of thousands, so it is made once they have settled; meanwhile every datagram reaches the
// exact check here.
constexpr long FilterSettling = Second;
// A whole region's heartbeats can come in one burst, and the kernel charges about a kilobyte for each.
constexpr int ReceiveBuffer = 16 << 20;

// Anybody can send a datagram, so its bytes must not be able to forge a line of the log.
string printable(std::string_view bytes)
{
    string text(bytes);
    for (int index = 0; index < text.length(); ++index)
        if (!isprint(static_cast<unsigned char>(text[index])))
            text[index] = '?';
    return text;
}

} // namespace

HeartbeatListener::HeartbeatListener(const AdapterStatusTree& watched)
    : _watched(watched), _datagrams(DatagramsAtATurn, LongestDatagram)
{}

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
    {
        const MutexLock hold(_socketLock);
        _socket = QvSocket::bindUdp(Address::any(settings().usesIpv6(), _port));
    }
    if (!_socket)
        return failure("%s: Cannot listen on datagram port %d: %s\n", dprintf_command(), _port, errorText(errno));
    _socket.enlargeReceiveBuffer(ReceiveBuffer);
    admitWatched();
    return true;
}

void HeartbeatListener::closeDgramSocket()
{
    const MutexLock hold(_socketLock);
    _socket.close();
}

// The tree is read under the socket's lock, so that no address that it gains meanwhile is left out.
void HeartbeatListener::admitWatched()
{
    const MutexLock hold(_socketLock);
    _refilterAt = 0;
    _admitted.clear();
    std::vector<Address> addresses;
    for (const string& text : _watched.watchedAddresses())
        if (const std::optional<Address> address = Address::parse(text)) {
            addresses.push_back(*address);
            _admitted.insert(text);
        }
    if (_socket)
        _socket.admitOnly(addresses);
}

// The tree calls it inside its lock as it changes. The filter is taken away before a new interface's machine hears
// that it is watched, so that its first heartbeat counts.
void HeartbeatListener::watchedChanged(const string& address, bool watched)
{
    const MutexLock hold(_socketLock);
    if (!watched || _refilterAt || _admitted.contains(address))
        return;
    if (_socket)
        _socket.admitAll();
    _refilterAt = Dispatcher::now() + FilterSettling;
}

void HeartbeatListener::refilterWhenSettled()
{
    {
        const MutexLock hold(_socketLock);
        if (!_refilterAt || Dispatcher::now() < _refilterAt)
            return;
    }
    admitWatched();
}

int HeartbeatListener::untilRefiltered()
{
    const MutexLock hold(_socketLock);
    return _refilterAt ? int(std::max(0L, _refilterAt - Dispatcher::now())) : -1;
}

void HeartbeatListener::adapterHeartbeatListen()
{
    dprintfx(HeartbeatLines, "HB: Heartbeat listen thread is listening on %d\n", _port);
    while (!_shuttingDown) {
        refilterWhenSettled();
        if (!_socket && !openDgramSocket()) {
            Thread::sleep(Second);
        } else if (!receiveBatch() && !(errno == EAGAIN && awaitDatagram())) {
            dprintfx(Debug::Always, "HB: %s:: recvfrom() on %d returned error. errno=%d\n", __PRETTY_FUNCTION__, _port,
                     errno);
            closeDgramSocket();
        }
    }
    dprintfx(HeartbeatLines, "HB: %s:: Returning because Regional manager is shutting down\n", __PRETTY_FUNCTION__);
    closeDgramSocket();
    _ended.post();
}

bool HeartbeatListener::awaitDatagram()
{
    pollfd watched[] = {{_socket.fd(), POLLIN, 0}, {_stopNotice.fd(), POLLIN, 0}};
    // The tree changes on other threads, so a filter that falls due is seen within a second.
    const int due = untilRefiltered();
    return poll(watched, std::size(watched), due < 0 ? int(FilterSettling) : due) >= 0 || errno == EINTR;
}

bool HeartbeatListener::receiveBatch()
{
    const int count = _datagrams.receive(_socket);
    if (count < 0)
        return errno == EINTR;
    queue(heartbeatSenders(count));
    return true;
}

// A sender that is not watched would only be looked for in the tree and forgotten; queued, a flood of them would
// delay the real heartbeats past their interval.
std::vector<string> HeartbeatListener::heartbeatSenders(int count)
{
    std::vector<string> senders;
    // A flood comes in runs from one address, which need one look-up.
    std::optional<Address> previous;
    string sender;
    bool watched = false;
    for (int index = 0; index < count; ++index) {
        const std::string_view bytes = _datagrams.bytes(index);
        const Address source = _datagrams.source(index);
        if (!bytes.starts_with(HEARTBEAT_STRING)) {
            if (debugOn(HeartbeatLines))
                logUnknownString(bytes, source.text());
            continue;
        }
        if (!previous || previous->bytes() != source.bytes()) {
            previous = source;
            sender = source.text();
            watched = _watched.watches(sender);
        }
        if (watched)
            senders.push_back(sender);
        else if (debugOn(HeartbeatLines))
            logUnknownInterface(sender);
    }
    return senders;
}

void HeartbeatListener::logUnknownString(std::string_view bytes, const string& sender)
{
    _unknownStrings.log(HeartbeatLines, sender, "HB: %s:: Unknown string \"%s\" from %s\n", __PRETTY_FUNCTION__,
                        printable(bytes).c_str(), sender.c_str());
}

void HeartbeatListener::logUnknownInterface(const string& sender)
{
    _unknownInterfaces.log(HeartbeatLines, sender, "HB: %s: unknown interface %s at %ld\n", __PRETTY_FUNCTION__,
                           sender.c_str(), time(nullptr));
}

// A heartbeat that waits only says that its interface is alive: a later one of the same address replaces it.
void HeartbeatListener::queue(const std::vector<string>& senders)
{
    if (senders.empty())
        return;
    const time_t now = time(nullptr);
    const WriteLock hold(hbStatusQueueLock, QueueLockName);
    for (const string& sender : senders) {
        const auto [place, first] = _queuedAt.try_emplace(sender, hbStatusQueue.size());
        if (first)
            hbStatusQueue.push_back({sender, now});
        else
            hbStatusQueue[place->second].arrival = now;
    }
    hbStatusEvent.post();
}

std::vector<Heartbeat> HeartbeatListener::takeBatch()
{
    hbStatusEvent.wait();
    Thread::sleep(GatheringPause);
    const WriteLock hold(hbStatusQueueLock, QueueLockName);
    hbStatusEvent.reset();
    _queuedAt.clear();
    return std::exchange(hbStatusQueue, {});
}

} // namespace regmgr
