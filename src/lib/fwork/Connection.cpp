// Receiving requests and draining replies without holding a thread.
#include "fwork/Connection.h"

#include "fwork/ConnectionShares.h"
#include "fwork/RepeatedLines.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

constexpr int LargestIntroduction = 8 << 10;
constexpr int LargestUserRequest = 1 << 20;
constexpr int LargestDaemonRequest = 256 << 20;
constexpr long LargestBacklogOfAll = 256L << 20;
// What the buffers of users' and strangers' records hold before they are served, beyond the first so many bytes of
// each.
constexpr long UncountedPartOfARecord = LargestIntroduction;
constexpr long LargestPartOfAllUserRecords = 64L << 20;
constexpr int RequestsOfAUserServedAtOnce = 4; // as many as the pool keeps threads
// From the connect to the greeting, and from the greeting to the end of the introduction: a caller that cannot say who
// it is holds a stranger's place until then, and its connection ends there. A user's connection from elsewhere waits so
// long for one of her places once introduced.
constexpr long IntroductionTimeout = 5 * Second;
constexpr int BacklogBlock = 64 * 1024;
constexpr size_t ReceiveBlock = 64 * 1024;
// After so many requests in a row a connection lets others have the thread.
constexpr int LongestRun = 64;
constexpr int LingerMilliseconds = 1;

std::atomic<int> connections;

} // namespace

// What the records being received hold, or the replies that their callers have not read yet: each user's and all
// together, and the connections whose next bytes wait for room. Those that cannot be verified count as one user. It is
// divided fairly among the users who hold some: a user may hold more while all of it fits in the cap, and past it while
// hers fits in her part, the cap divided among those users, her own included, up to twice the cap. So no user keeps
// another out within her part, and what they hold together stays bounded.
//
// A reply cannot wait once it is being written, so a user's next request waits, unread, while her replies may not grow;
// and only a few of her requests are served at once, so that what a burst of hers adds past her part is a few replies.
// Replies are counted up to twice the cap, as records are: past it the next is dropped with its connection.
struct Connection::Room {
    struct Waiter {
        Ref<Connection> connection;
        long more;
    };

    explicit Room(long cap) : cap(cap) {}

    const long cap;
    Mutex lock;
    long all = 0;
    std::map<std::optional<uid_t>, long> users;
    std::map<std::optional<uid_t>, int> served; // requests of each user that are being served, in the replies' room
    std::list<Waiter> waiting;                  // oldest first

    // Users can claim large requests and send them slowly, and ask for long replies that they never read.
    static Room& records()
    {
        static auto* const room = new Room(LargestPartOfAllUserRecords); // used until the process ends
        return *room;
    }

    static Room& replies()
    {
        static auto* const room = new Room(LargestBacklogOfAll);
        return *room;
    }

    // Under the lock.
    bool fits(const std::optional<uid_t>& user, long more) const
    {
        const auto mine = users.find(user);
        const long held = mine == users.end() ? 0 : mine->second;
        const long holders = static_cast<long>(users.size()) + (mine == users.end());
        return all + more <= cap || (held + more <= cap / holders && all + more <= 2 * cap);
    }

    bool admits(const std::optional<uid_t>& user, long more) const
    {
        const auto serving = served.find(user);
        return (serving == served.end() || serving->second < RequestsOfAUserServedAtOnce) && fits(user, more);
    }

    // Under the lock, once room has been freed: those in line that it now admits, taken out of the line.
    std::list<Waiter> admitted()
    {
        std::list<Waiter> woken;
        for (auto one = waiting.begin(); one != waiting.end();) {
            const auto next = std::next(one);
            if (admits(one->connection->roomKey(), one->more))
                woken.splice(woken.end(), waiting, one);
            one = next;
        }
        return woken;
    }

    // Without the lock. Each tries again, in order of arrival; one that another took the room from waits anew.
    static void wake(const std::list<Waiter>& woken)
    {
        for (const Waiter& one : woken)
            one.connection->awaitRecord();
    }
};

namespace {

// One that has gone by the time it is asked has none, and all those are one.
string keyOf(const Address& from)
{
    const string text = from.text();
    return text.empty() ? string("?") : text;
}

} // namespace

void Connection::adopt(QvSocket socket, Kind kind, const CommandTable& commands, int listenerTag)
{
    const Ref<Connection> connection = new Connection(std::move(socket), commands);
    Caller& caller = connection->_caller;
    caller.listener = listenerTag;
    // The kernel names a caller of this machine before it can have sent anything, or gone: root and the administrator
    // are daemons from the first byte, and a user's connection counts in that user's share at once.
    const int fd = connection->fd();
    if (kind == Unix)
        caller.uid = unixPeerUser(fd);
    else if (staysOnThisMachine(fd))
        caller.uid = localTcpPeerUser(fd);
    // What the connection writes is held from here on: a caller of this machine's socket is known at once, and one
    // from the network by its address until it has introduced itself. A daemon's is never held. Taking the machine's
    // reference writes a line of its own, which any user of the machine can cause with each connect.
    const Address from = kind == Tcp && !caller.isDaemon() ? Address::remoteEnd(fd) : Address();
    if (kind == Tcp && !caller.isDaemon())
        connection->_address = keyOf(from);
    CallerLines lines = kind == Unix ? CallerLines(caller, Machine::local()) : connection->heldLines();
    if (kind == Unix) {
        connection->_machine = &Machine::local();
        if (ConnectionShares::admitCaller(connection->_place, caller) == ConnectionShares::Admission::Admitted)
            connection->awaitRecord();
        return;
    }
    // A caller that waits for its place says nothing before the greeting, and gives up when that does not come in
    // time. The greeting's deadline is set before the place can be given, which replaces it with the introduction's.
    connection->awaitPlace(IntroductionTimeout, [&](ConnectionShares::Turn turn) {
        return caller.uid ? ConnectionShares::admitCaller(connection->_place, caller, std::move(turn))
                          : ConnectionShares::admitStranger(connection->_place, from, std::move(turn));
    });
}

bool Connection::awaitPlace(long patience, const Admit& admit)
{
    using enum ConnectionShares::Admission;
    {
        const MutexLock hold(_lock);
        _patience.enable(patience, [self = Ref(this)] {
            // One from elsewhere that finds no place once introduced ends with a reset, which its caller tells from
            // any other end: its request was never read, and it may call again.
            if (ConnectionShares::stopWaiting(self->_place) && self->_machine)
                self->resetOnClose();
        });
    }
    const ConnectionShares::Admission admission = admit([self = Ref(this)](bool placed) { self->takeTurn(placed); });
    // So does one that may not even wait, as too many of its user's wait already.
    if (admission == Refused && _machine)
        resetOnClose();
    if (admission != Waits)
        takeTurn(false);
    if (admission == Admitted && !_machine)
        welcome();
    return admission == Admitted;
}

void Connection::resetOnClose() const
{
    const linger abort{1, 0};
    setsockopt(fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

void Connection::takeTurn(bool placed)
{
    {
        const MutexLock hold(_lock);
        _patience.cancel();
    }
    // One from elsewhere waited once introduced, before its request was read.
    if (placed && _machine)
        awaitRecord();
    else if (placed)
        welcome();
}

void Connection::welcome()
{
    _deadline = Dispatcher::now() + IntroductionTimeout;
    // The greeting sends a record: when many connect at once, the dispatcher would do little else.
    Thread::submit([self = Ref(this)] {
        if (self->greet())
            self->awaitRecord();
    });
}

int Connection::count()
{
    return connections;
}

Connection::Connection(QvSocket socket, const CommandTable& commands)
    : QvSocket(std::move(socket)), _commands(commands), _place(fd())
{
    ++connections;
}

Connection::~Connection()
{
    // Its end is its caller's too, the release of its machine among it.
    CallerLines lines = heldLines();
    --connections;
    dropBacklog();
    countPart(Room::records(), _partOfRecords, 0);
    endService();
    close();
    _machine = nullptr;
}

int Connection::close()
{
    if (isOpen()) {
        ConnectionShares::leave(_place);
        Dispatcher::unregister_fd(fd());
    }
    return QvSocket::close();
}

bool Connection::greet()
{
    CallerLines lines = heldLines();
    _nonce = Greeting::newNonce();
    return QvStream(*this).sendRecord(Greeting{ProtocolVersion, _nonce});
}

void Connection::awaitRecord()
{
    if (const std::optional<long> patience = silenceAllowed()) {
        const MutexLock hold(_lock);
        limitWait(*patience);
    }
    Dispatcher::register_fd(fd(), Dispatcher::Readable, [self = Ref(this)] { self->onReadable(); });
}

// Only a daemon may keep an idle connection for ever, or be slow for as long as it keeps sending. A user has one
// deadline for the whole introduction, and one for each record; a caller that cannot be verified keeps a stranger's
// place, and its connection ends at the introduction's deadline.
std::optional<long> Connection::silenceAllowed() const
{
    if (_machine && _caller.isDaemon())
        return _record.empty() ? std::nullopt : std::optional(timeout_interval);
    if (!_machine || !_caller.isVerified() || !_record.empty())
        return std::max(0L, _deadline - Dispatcher::now());
    return timeout_interval;
}

void Connection::limitWait(long milliseconds)
{
    // The shutdown wakes whatever waits on the socket, which then finds it ended.
    _patience.enable(milliseconds, [self = Ref(this)] { shutdown(self->fd(), SHUT_RDWR); });
}

void Connection::onReadable()
{
    {
        const MutexLock hold(_lock);
        _patience.cancel();
    }
    const Progress progress = receive();
    if (progress == Progress::Incomplete)
        awaitRecord();
    else if (progress == Progress::Complete)
        Thread::submit([self = Ref(this)] { self->serveRecords(); });
}

// Takes nothing past the end of the record, since the descriptor may be handed on.
Connection::Progress Connection::receive()
{
    CallerLines lines = heldLines();
    const char* const peer = _machine ? _machine->name.c_str() : "a new caller";
    const int largest = !_machine            ? LargestIntroduction
                        : _caller.isDaemon() ? LargestDaemonRequest
                                             : LargestUserRequest;
    // What the buffers of a record will hold is counted before the bytes are taken, and growing may double them. Bytes
    // that find no room wait in the socket; and so does a user's next request while the replies of hers that are not
    // read yet may not grow, or while as many of hers are served as may be at once. A process that serves one user's
    // work alone serves her as a daemon: her tasks may wait for each other.
    const bool counted = !_machine || !_caller.isDaemon();
    const bool asks = _machine && !_caller.isDaemon() && !_served;
    if (int ready = 0;
        asks && ioctl(fd(), FIONREAD, &ready) == 0 && ready > 0 && !ConnectionShares::servesAlone(_caller)) {
        Room& replies = Room::replies();
        {
            const MutexLock hold(replies.lock);
            if (!waitsForRoom(replies, 1)) {
                ++replies.served[roomKey()];
                _served = true;
            }
        }
        if (!_served)
            return awaitRoom(replies);
    }
    do {
        if (_record.length() > largest) {
            logEnded("Oversized", peer);
            return Progress::Ended;
        }
        char block[ReceiveBlock];
        size_t wanted = std::min(sizeof block, _marks.readable());
        if (int ready = 0; counted && ioctl(fd(), FIONREAD, &ready) == 0)
            wanted = std::min(wanted, static_cast<size_t>(std::max(ready, 1)));
        if (counted &&
            !countPart(Room::records(), _partOfRecords, heldAfter(wanted) - UncountedPartOfARecord, Unfit::Waits))
            return awaitRoom(Room::records());
        const ssize_t count = recv(fd(), block, wanted, MSG_DONTWAIT);
        if (count < 0 && errno == EAGAIN)
            return Progress::Incomplete;
        if (count <= 0) {
            if (!_record.empty())
                logEnded("Cut", peer);
            return Progress::Ended;
        }
        if (_record.empty() && _machine && _caller.isVerified() && !_caller.isDaemon())
            _deadline = Dispatcher::now() + timeout_interval;
        _marks.consume(block, count);
        _record.append({block, static_cast<size_t>(count)});
        if (counted)
            countPart(Room::records(), _partOfRecords, static_cast<long>(_record.capacity()) - UncountedPartOfARecord);
    } while (!_marks.atEndOfRecord());
    return Progress::Complete;
}

// The lines of its work are held as its caller's, and as its address's until the caller has introduced itself.
CallerLines Connection::heldLines() const
{
    if (_machine)
        return CallerLines(_caller, *_machine);
    return CallerLines(_caller.isDaemon() ? string() : _address);
}

// A caller can cut its requests, or make them too large, as fast as it can connect, and none of them tells more than
// the first. `how` is "Cut" or "Oversized": each is a kind of its own, whose lines count only their own.
void Connection::logEnded(const char* how, const char* peer) const
{
    RepeatedLines::ofKind(how).log(Debug::Always, _caller.linesKey(peer), "%s: %s request from %s.\n",
                                   dprintf_command(), how, peer);
}

void Connection::stopWaitingForRoom(Room& room)
{
    bool waited = false;
    {
        const MutexLock hold(room.lock);
        _waitedOut = true;
        waited = std::erase_if(room.waiting, [this](const Room::Waiter& one) { return one.connection.get() == this; });
    }
    if (waited)
        awaitRecord();
}

long Connection::heldAfter(size_t more) const
{
    const long needed = _record.length() + static_cast<long>(more), capacity = _record.capacity();
    return needed <= capacity ? capacity : std::max(needed, 2 * capacity);
}

// A record that may not grow, or a request while its user's undrained replies may not grow, waits for room until a
// record ends, a reply drains or its deadline passes. One whose deadline passed waits no more, and finds its end.
bool Connection::waitsForRoom(Room& room, long more)
{
    if (_waitedOut || room.admits(roomKey(), more))
        return false;
    room.waiting.push_back({Ref(this), more});
    return true;
}

// A connection's lock is taken before a room's, since a reply is counted while it is written: so its deadline is set
// once the room's lock is free, and only while it still waits, as the room may have been given to it meanwhile.
Connection::Progress Connection::awaitRoom(Room& room)
{
    const MutexLock hold(_lock);
    const MutexLock holdRoom(room.lock);
    if (std::ranges::any_of(room.waiting, [this](const Room::Waiter& one) { return one.connection.get() == this; }))
        // Its deadline runs on as while it waited for the bytes.
        _patience.enable(silenceAllowed().value_or(timeout_interval), [self = Ref(this), &room] {
            shutdown(self->fd(), SHUT_RDWR);
            self->stopWaitingForRoom(room);
        });
    return Progress::Waits;
}

std::optional<uid_t> Connection::roomKey() const
{
    return _caller.isVerified() ? _caller.uid : std::nullopt;
}

bool Connection::countPart(Room& room, long& counted, long part, Unfit unfit)
{
    // Only one thread at a time changes a part: a daemon's requests, which count nothing, take no lock.
    if (std::max(0L, part) == counted)
        return true;
    const long more = std::max(0L, part) - counted;
    std::list<Room::Waiter> woken;
    {
        const MutexLock hold(room.lock);
        const std::optional<uid_t> user = roomKey();
        if (more > 0 && (unfit == Unfit::Waits ? waitsForRoom(room, more)
                                               : unfit == Unfit::CountsToTwiceTheCap && room.all + more > 2 * room.cap))
            return false;
        counted += more;
        room.all += more;
        if (const long held = room.users[user] += more; held == 0)
            room.users.erase(user);
        if (more < 0)
            woken = room.admitted();
    }
    Room::wake(woken);
    return true;
}

void Connection::endService()
{
    if (!std::exchange(_served, false))
        return;
    Room& replies = Room::replies();
    std::list<Room::Waiter> woken;
    {
        const MutexLock hold(replies.lock);
        if (const auto serving = replies.served.find(roomKey()); --serving->second == 0)
            replies.served.erase(serving);
        woken = replies.admitted();
    }
    Room::wake(woken);
}

void Connection::serveRecords()
{
    for (int served = 1;; ++served) {
        // A caller from elsewhere is known once introduced. Its user's connections past her share wait for one of her
        // places with the request, which may follow at once, unread, as long as a stranger waits for its greeting.
        const bool introduction = !_machine;
        if (!serveRecord() || (introduction && !awaitPlace(IntroductionTimeout, [this](ConnectionShares::Turn turn) {
                                   return ConnectionShares::admitCaller(_place, _caller, std::move(turn));
                               })))
            return;
        {
            const MutexLock hold(_lock);
            if ((_resumeWhenDrained = !_backlog.empty()))
                return;
        }
        const Progress next = served < LongestRun && Thread::threaded() ? receiveNext() : Progress::Incomplete;
        if (next == Progress::Incomplete)
            awaitRecord();
        if (next != Progress::Complete)
            return;
    }
}

// A daemon that works off a queue sends its next request as soon as it has the reply. A moment's wait for that saves
// waking the dispatcher, and then another thread, for each one.
Connection::Progress Connection::receiveNext()
{
    pollfd request{fd(), POLLIN, 0};
    if (_replied && _caller.isDaemon() && poll(&request, 1, LingerMilliseconds) <= 0)
        return Progress::Incomplete;
    return receive();
}

bool Connection::serveRecord()
{
    CallerLines lines = heldLines();
    QvStream stream(*this);
    stream.setPeerVersion(_version);
    _replied = false;
    const bool goesOn = _machine ? _commands.serveRequest(stream, *_machine, _caller) : identify(stream);
    const bool usable = goesOn && stream.skiprecord();
    _record.clear();
    _recordRead = 0;
    countPart(Room::records(), _partOfRecords, 0);
    endService();
    return usable;
}

bool Connection::identify(QvStream& stream)
{
    Introduction introduction;
    const Address source = Address::remoteEnd(fd());
    // A caller that cannot show who it is can repeat these as fast as it can connect.
    static RepeatedLines unreadable;
    if (!stream.get(introduction)) {
        unreadable.log(Debug::Always, source.text(), "%s: Unreadable introduction from %s.\n", dprintf_command(),
                       source.text().c_str());
        return false;
    }
    const bool local = staysOnThisMachine(fd());
    const char* refusal = nullptr;
    // Each reason is a kind of its own, so that the count of held-back lines that its line reports is its own.
    if (!local && !(_caller.uid = introduction.verify(_nonce, Address::localEnd(fd()), refusal)) && refusal)
        RepeatedLines::ofKind(refusal).log(Debug::Always, source.text(), "A caller's credential is refused: %s.\n",
                                           refusal);
    _version = introduction.version;
    _nonce.clear();

    if (_caller.isDaemon() && (_machine = Machine::get_machine(introduction.machine))) {
        _machine->setLastKnownVersion(_version);
    } else {
        const string name = local ? localHostName() : source.hostName();
        Machine* const known = Machine::find_machine(name);
        _machine = known ? Ref(known) : Machine::detached(name);
        if (_caller.isDaemon())
            return failure("%s: A daemon on %s did not name its machine.\n", dprintf_command(), name.c_str());
    }
    _machine->counter.incrData(TOTAL_CONNECTIONS);
    return true;
}

ssize_t Connection::read(void* buffer, size_t length)
{
    if (_recordRead == _record.length())
        return QvSocket::read(buffer, length); // a later record of the conversation
    const size_t count = std::min<size_t>(length, _record.length() - _recordRead);
    memcpy(buffer, _record.c_str() + _recordRead, count);
    _recordRead += static_cast<int>(count);
    return static_cast<ssize_t>(count);
}

ssize_t Connection::write(const void* buffer, size_t length)
{
    // A single thread may block or exit after a reply, so it sends all of it first; but it never waits for a user.
    if (!Thread::threaded() && _caller.isDaemon())
        return QvSocket::write(buffer, length);
    _replied = true;
    const MutexLock hold(_lock);
    if (_backlog.empty() && !_broken) {
        const ssize_t count = send(fd(), buffer, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count >= 0 || errno != EAGAIN)
            return count;
        awaitWritable();
    }
    return !_broken && keepForDraining({static_cast<const char*>(buffer), length}) ? static_cast<ssize_t>(length) : -1;
}

// A reply that is being written may take its user past her part: her next requests wait until hers drain.
bool Connection::keepForDraining(std::string_view bytes)
{
    const long held = _undrained + static_cast<long>(bytes.size());
    if (!countPart(Room::replies(), _undrained, held, Unfit::CountsToTwiceTheCap)) {
        static RepeatedLines undrained;
        undrained.log(Debug::Always, _machine ? _machine->name : _address,
                      "%s: Too many replies are undrained; dropping one.\n", dprintf_command());
        dropBacklog();
        shutdown(fd(), SHUT_RDWR);
        return false;
    }
    if (_backlog.empty() || _backlog.back().length() >= BacklogBlock)
        _backlog.emplace_back();
    _backlog.back() += bytes;
    return true;
}

void Connection::awaitWritable()
{
    limitWait(timeout_interval);
    Dispatcher::register_fd(fd(), Dispatcher::Writable, [self = Ref(this)] { self->drain(); });
}

void Connection::drain()
{
    {
        const MutexLock hold(_lock);
        _patience.cancel();
        long undrained = _undrained;
        int error = 0;
        while (!_backlog.empty()) {
            const std::string_view rest = _backlog.front().view().substr(_backlogSent);
            const ssize_t count = send(fd(), rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (count < 0) {
                error = errno;
                break;
            }
            if ((_backlogSent += count) == _backlog.front().view().size()) {
                undrained -= static_cast<long>(std::exchange(_backlogSent, 0));
                _backlog.pop_front();
            }
        }
        // Counted out once for what was sent, since each release wakes those that wait for room.
        countPart(Room::replies(), _undrained, undrained);
        if (error)
            return error == EAGAIN ? awaitWritable() : dropBacklog();
        if (!std::exchange(_resumeWhenDrained, false) || _broken)
            return;
    }
    awaitRecord();
}

void Connection::dropBacklog()
{
    _backlog.clear();
    _backlogSent = 0;
    countPart(Room::replies(), _undrained, 0);
    _broken = true;
}
