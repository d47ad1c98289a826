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
// Of an address in a second. It sends one an interval, which is a second at least, and a reconfiguration may shorten
// it at any time; a machine that starts again sends one at once, and so may the few members of an aggregate.
constexpr int MostASecond = 4;
// The kernel's table of addresses is made with room for twice the region's, and again when it is full.
constexpr size_t LeastRoom = 1024;
constexpr long DropsReported = Minute;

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
        _socket = QvSocket::bindUdp(Address::any(settings().usesIpv6(), _port), QvSocket::Senders::ReservedPorts);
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
    admitWatchedLocked();
}

void HeartbeatListener::admitWatchedLocked()
{
    _refilterAt = 0;
    _admitted.clear();
    std::vector<Address> addresses;
    for (const string& text : _watched.watchedAddresses())
        if (const std::optional<Address> address = Address::parse(text)) {
            addresses.push_back(*address);
            _admitted.insert(text);
        }
    if (admitInTable(addresses) || !_socket)
        return;
    _socket.admitOnly(addresses, HEARTBEAT_STRING);
}

// A new table takes the old one's place in one step, so that nothing unfiltered comes meanwhile.
bool HeartbeatListener::admitInTable(const std::vector<Address>& addresses)
{
    if (_tablesRefused)
        return false;
    std::optional<SourceFilter> table =
        SourceFilter::make(std::max(LeastRoom, 2 * addresses.size()), MostASecond, Second, HEARTBEAT_STRING);
    const bool filled = table && std::ranges::all_of(addresses, [&](const Address& one) { return table->admit(one); });
    if (!filled || (_socket && !table->attachTo(_socket))) {
        dprintfx(Debug::Always,
                 "HB: The kernel gives the heartbeat port no table of addresses (%s): root's flood from a watched "
                 "address crowds out the others, and the addresses of a region of more than about 4,000 are not "
                 "filtered\n",
                 errorText(errno));
        _tablesRefused = true;
        _table.reset();
        return false;
    }
    if (_table)
        _droppedBefore += _table->drops();
    _table = std::move(table);
    return true;
}

// The tree calls it inside its lock as it changes. The filter admits a new interface before its machine hears that it
// is watched, so that its first heartbeat counts.
void HeartbeatListener::watchedChanged(const string& address, bool watched)
{
    const MutexLock hold(_socketLock);
    if (_table) {
        if (const std::optional<Address> parsed = Address::parse(address)) {
            if (!watched)
                _table->forget(*parsed);
            else if (!_table->admit(*parsed))
                admitWatchedLocked(); // with more room
        }
        return;
    }
    if (!watched || _refilterAt || _admitted.contains(address))
        return;
    if (_socket)
        _socket.admitReserved(HEARTBEAT_STRING);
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

void HeartbeatListener::reportDrops()
{
    const long now = Dispatcher::now();
    if (now < _dropsReportAt)
        return;
    _dropsReportAt = now + DropsReported;
    SourceFilter::Drops drops;
    {
        const MutexLock hold(_socketLock);
        if (!_table)
            return;
        drops = _table->drops();
        drops += _droppedBefore;
    }
    const SourceFilter::Drops last = std::exchange(_dropsReported, drops);
    if (drops == last)
        return;
    dprintfx(Debug::Always,
             "HB: In the last minute the kernel dropped %llu datagrams that came from no reserved port or were no "
             "heartbeat, %llu from addresses of no watched interface and %llu that watched interfaces sent past %d a "
             "second\n",
             static_cast<unsigned long long>(drops.unproven - last.unproven),
             static_cast<unsigned long long>(drops.strangers - last.strangers),
             static_cast<unsigned long long>(drops.tooFast - last.tooFast), MostASecond);
}

void HeartbeatListener::adapterHeartbeatListen()
{
    dprintfx(HeartbeatLines, "HB: Heartbeat listen thread is listening on %d\n", _port);
    _dropsReportAt = Dispatcher::now() + DropsReported;
    while (!_shuttingDown) {
        refilterWhenSettled();
        reportDrops();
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
    // A flood comes in runs from one address, which need one look-up and one entry.
    std::optional<Address> previous;
    string sender;
    bool watched = false;
    for (int index = 0; index < count; ++index) {
        const std::string_view bytes = _datagrams.bytes(index);
        const Address source = _datagrams.source(index);
        if (!source.hasReservedPort()) {
            if (debugOn(HeartbeatLines))
                logUnreserved(source.text());
            continue;
        }
        if (!bytes.starts_with(HEARTBEAT_STRING)) {
            if (debugOn(HeartbeatLines))
                logUnknownString(bytes, source.text());
            continue;
        }
        const bool newRun = !previous || previous->bytes() != source.bytes();
        if (newRun) {
            previous = source;
            sender = source.text();
            watched = _watched.watches(sender);
        }
        if (watched && newRun)
            senders.push_back(sender);
        else if (!watched && debugOn(HeartbeatLines))
            logUnknownInterface(sender);
    }
    return senders;
}

void HeartbeatListener::logUnreserved(const string& sender)
{
    _unreserved.log(HeartbeatLines, sender,
                    "HB: %s:: Dropped a heartbeat datagram from %s, which did not come from a reserved port\n",
                    __PRETTY_FUNCTION__, sender.c_str());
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
