// What each caller may hold of a daemon's connections, so that no user can shut the daemons out.
#include "fwork/ConnectionShares.h"

#include "fwork/RepeatedLines.h"
#include "thread/Timer.h"
#include "util/Mutex.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <map>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>

namespace {

// A user's own step may have many tasks that call at once: a user may hold one in so many descriptors, or this many.
constexpr int FewestConnectionsOfAUser = 64;
constexpr int UserShareDivisor = 16;
// Callers that cannot be verified share their machine's, and so do its users in their first moments.
constexpr size_t FewestStrangersOfAnAddress = 256;
// Of the descriptors, the part that users' connections leave to the others is one in so many.
constexpr int KeptForDaemonsDivisor = 4;
// A caller that was closed before its greeting calls again within so long.
constexpr long CallsAgainWithin = 6 * Second;

// The strangers of one address, or of its reserved ports.
struct Line {
    Address from;
    std::list<ConnectionShares::Place*> placed, waiting; // oldest first

    bool counted() const { return !from.hasReservedPort(); }
    size_t held() const { return placed.size() + waiting.size(); }
};

using Lines = std::map<std::string, Line>;

struct Owed {
    std::string line;
    size_t places = 0;
    long until = 0; // on the dispatcher's clock
};

struct Shares {
    Mutex lock;
    Lines lines;
    size_t strangers = 0; // placed or waiting, of ordinary ports
    // What each address holds of those, fewest first.
    std::set<std::pair<size_t, std::string>> holdings;
    // Addresses below their part whose newcomers found every place taken and no waiting connection to take the place
    // of: a place is kept for each of those, up to that part, until their callers will have called again. Oldest
    // first.
    std::list<Owed> owed;
    std::map<std::string, std::list<Owed>::iterator> owing;
    size_t kept = 0;               // places, for all of them together
    size_t owedHoldingNothing = 0; // addresses
    std::map<uid_t, int> users;
    int usersHeld = 0; // by all users together
    // Users' connections that wait for a place, each user's oldest first.
    std::map<uid_t, std::list<ConnectionShares::Place*>> waitingUsers;
    std::optional<uid_t> servedAlone;
};

// What a line holds is about to change.
void unlist(Shares& all, Lines::iterator line)
{
    if (line->second.counted() && line->second.held() > 0)
        all.holdings.erase({line->second.held(), line->first});
}

// It has changed: a line that holds nothing goes.
void relist(Shares& all, Lines::iterator line)
{
    if (line->second.held() == 0) {
        all.owedHoldingNothing += all.owing.contains(line->first);
        all.lines.erase(line);
    } else if (line->second.counted())
        all.holdings.emplace(line->second.held(), line->first);
}

void forgive(Shares& all, const std::string& line)
{
    const auto found = all.owing.find(line);
    if (found == all.owing.end())
        return;
    all.kept -= found->second->places;
    all.owed.erase(found->second);
    all.owing.erase(found);
    all.owedHoldingNothing -= !all.lines.contains(line);
}

// One more newcomer of that address was turned away, which may have so many more places.
void owe(Shares& all, const std::string& line, size_t most, long now)
{
    const auto found = all.owing.find(line);
    const size_t places = found == all.owing.end() ? 0 : found->second->places;
    forgive(all, line);
    const size_t owed = std::min(places + 1, most);
    all.owing[line] = all.owed.insert(all.owed.end(), {line, owed, now + CallsAgainWithin});
    all.kept += owed;
    all.owedHoldingNothing += !all.lines.contains(line);
}

// A newcomer of that address has its place.
void settle(Shares& all, const std::string& line)
{
    const auto found = all.owing.find(line);
    if (found != all.owing.end() && found->second->places > 1) {
        --found->second->places;
        --all.kept;
    } else {
        forgive(all, line);
    }
}

// The places kept for other addresses than that one.
size_t keptFromOthers(Shares& all, const std::string& line, long now)
{
    while (!all.owed.empty() && all.owed.front().until <= now)
        forgive(all, std::string(all.owed.front().line));
    const auto found = all.owing.find(line);
    return all.kept - (found == all.owing.end() ? 0 : found->second->places);
}

// Among how many addresses the places are divided: those that hold or wait for them, and the newcomer's.
size_t addresses(const Shares& all, const std::string& line, size_t held)
{
    return all.holdings.size() + all.owedHoldingNothing + (held == 0 && !all.owing.contains(line));
}

Shares& shares()
{
    static auto* const all = new Shares(); // used until the process ends
    return *all;
}

int descriptors()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
}

int usersShare(int descriptors)
{
    return descriptors - descriptors / KeptForDaemonsDivisor;
}

int aUsersShare(int descriptors)
{
    return std::max(FewestConnectionsOfAUser, descriptors / UserShareDivisor);
}

// What all strangers may hold, placed or waiting: what users leave of their share, and at least an address's places.
size_t strangersCap(const Shares& all, int descriptors)
{
    return std::max(ConnectionShares::strangersShare(descriptors),
                    static_cast<size_t>(std::max(0, usersShare(descriptors) - all.usersHeld)));
}

std::string lineOf(const Address& from)
{
    std::string line(from.bytes());
    if (from.hasReservedPort())
        line += 'r';
    return line;
}

// A waiting caller may have given up: it is greeted only if it is still there.
bool stillThere(int fd)
{
    char byte = 0;
    const ssize_t waiting = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return waiting > 0 || (waiting < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// The callers cause these lines at will.
// Each text is a kind of its own, so that the count a line reports is of its own text.
__attribute__((format(printf, 2, 3))) void logClosed(const string& key, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const string why = vformatted(format, arguments);
    va_end(arguments);
    RepeatedLines::ofKind(format).log(Debug::Always, key, "%s: %s\n", dprintf_command(), why.c_str());
}

void logFull(const Address& from)
{
    const string text = from.family() == AF_UNSPEC ? string("a Unix socket") : from.text();
    logClosed("from " + text, "Too many callers from %s have not shown who they are; closing the newest.",
              text.c_str());
}

} // namespace

// A waiting connection whose turn came, or that left: its call is made, and its reference dropped, off the lock.
struct ConnectionShares::Turned {
    Turn turn;
    std::optional<bool> placed; // none for one that left by itself
};

size_t ConnectionShares::strangersShare(int descriptors)
{
    return std::max<size_t>(FewestStrangersOfAnAddress, aUsersShare(descriptors));
}

void ConnectionShares::serveAlone(uid_t user)
{
    Shares& all = shares();
    const MutexLock hold(all.lock);
    all.servedAlone = user;
}

bool ConnectionShares::servesAlone(const Caller& caller)
{
    Shares& all = shares();
    const MutexLock hold(all.lock);
    return caller.uid && caller.uid == all.servedAlone;
}

ConnectionShares::Admission ConnectionShares::admitStranger(Place& place, const Address& from, Turn turn)
{
    Shares& all = shares();
    std::vector<Turned> turned;
    std::optional<Address> madeRoom;
    bool crowded = false, full = false, waits = false;
    {
        const MutexLock hold(all.lock);
        using enum Place::Holder;
        if (place._holder == Out)
            return Admission::Refused;
        if (place._holder != Nobody)
            return place._holder == Waiting ? Admission::Waits : Admission::Admitted;
        const bool reserved = from.hasReservedPort();
        const int limit = descriptors();
        const size_t share = strangersShare(limit);
        std::string key = lineOf(from);
        auto found = all.lines.find(key);
        const size_t placed = found == all.lines.end() ? 0 : found->second.placed.size();
        const size_t waiting = found == all.lines.end() ? 0 : found->second.waiting.size();
        waits = placed >= share || waiting > 0;
        full = waits && (!turn || waiting >= share);
        // A user's job on many machines has as many addresses: strangers and users together keep to the users'
        // share, though strangers always have as many places as one address. When they hold all of it, an address
        // below its part, the places divided among the addresses that hold or wait for them, comes before the
        // others: it takes the place of a waiting connection of the address that holds most, or else has one of the
        // next places that free kept for each newcomer turned away, until its callers have called again.
        const size_t cap = strangersCap(all, limit);
        const long now = Dispatcher::now();
        crowded = !full && !reserved && all.strangers + keptFromOthers(all, key, now) >= cap;
        const size_t held = placed + waiting, part = crowded ? cap / addresses(all, key, held) : 0;
        if (held < part && (madeRoom = makeRoom(turned)))
            crowded = false;
        else if (held < part)
            owe(all, key, part - held, now);
        if (!crowded && !full)
            settle(all, key);
        if (crowded || full) {
            place._holder = Out;
        } else {
            if (found == all.lines.end())
                found = all.lines.emplace(key, Line{from, {}, {}}).first;
            Line& line = found->second;
            unlist(all, found);
            std::list<Place*>& entries = waits ? line.waiting : line.placed;
            place._holder = waits ? Waiting : Stranger;
            place._line = std::move(key);
            place._entry = entries.insert(entries.end(), &place);
            place._counted = !reserved;
            all.strangers += place._counted;
            if (waits)
                place._turn = std::move(turn);
            relist(all, found);
        }
    }
    ConnectionShares::turn(turned);
    if (madeRoom)
        logFull(*madeRoom);
    if (crowded)
        logClosed("strangers", "Too many callers have not shown who they are; closing the newest.");
    else if (full)
        logFull(from);
    return crowded || full ? Admission::Refused : waits ? Admission::Waits : Admission::Admitted;
}

// The newest waiting connection of the address that holds most, which has had no greeting, makes room, and its caller
// calls again. Nothing when none waits there, since an address waits only once all its places are taken.
std::optional<Address> ConnectionShares::makeRoom(std::vector<Turned>& turned)
{
    Shares& all = shares();
    if (all.holdings.empty())
        return std::nullopt;
    const auto most = all.lines.find(all.holdings.rbegin()->second);
    Line& line = most->second;
    if (line.waiting.empty())
        return std::nullopt;
    unlist(all, most);
    Place* const newest = line.waiting.back();
    line.waiting.pop_back();
    newest->_holder = Place::Holder::Out;
    all.strangers -= std::exchange(newest->_counted, false);
    turned.push_back({std::exchange(newest->_turn, {}), false});
    Address from = line.from;
    relist(all, most);
    return from;
}

ConnectionShares::Admission ConnectionShares::admitCaller(Place& place, const Caller& caller, Turn turn)
{
    using enum Admission;
    if (!caller.isDaemon() && !caller.uid)
        return admitStranger(place, Address()) == Refused ? Refused : Admitted;
    Shares& all = shares();
    const uid_t uid = *caller.uid;
    std::vector<Turned> turned;
    std::optional<Admission> admission;
    bool full = false;
    {
        const MutexLock hold(all.lock);
        using enum Place::Holder;
        const int limit = descriptors();
        const int held = all.users.contains(uid) ? all.users[uid] : 0;
        full = all.usersHeld >= usersShare(limit);
        if (place._holder == Out) {
            admission = Refused;
        } else if (place._holder == Daemon || (place._holder == User && place._uid == uid)) {
            admission = Admitted;
        } else if (place._holder == UserWaiting) {
            admission = Waits;
        } else if (caller.isDaemon() || uid == all.servedAlone) {
            release(place, turned);
            place._holder = Daemon;
            admission = Admitted;
        } else if (held < aUsersShare(limit) && !full && !all.waitingUsers.contains(uid)) {
            release(place, turned);
            ++all.users[uid];
            ++all.usersHeld;
            place._holder = User;
            place._uid = uid;
            admission = Admitted;
        } else if (std::list<Place*>& waiting = all.waitingUsers[uid];
                   turn && waiting.size() < strangersShare(limit) &&
                   all.strangers - place._counted < strangersCap(all, limit)) {
            // Meanwhile it counts among the strangers, though it no longer holds its address's place: one from
            // elsewhere was one of them already, and so never finds them full.
            release(place, turned);
            place._holder = UserWaiting;
            place._uid = uid;
            place._entry = waiting.insert(waiting.end(), &place);
            place._turn = std::move(turn);
            place._counted = true;
            ++all.strangers;
            admission = Waits;
        } else if (waiting.empty()) {
            all.waitingUsers.erase(uid);
        }
    }
    ConnectionShares::turn(turned);
    if (admission)
        return *admission;
    if (full)
        logClosed("users", "Users hold all the connections that they may; closing one more of user %u.", unsigned(uid));
    else
        logClosed("user " + string(uid), "User %u holds as many connections as a user may; closing one more.",
                  unsigned(uid));
    return Refused;
}

bool ConnectionShares::stopWaiting(Place& place)
{
    std::vector<Turned> turned;
    bool waited = false;
    {
        const MutexLock hold(shares().lock);
        waited = place._holder == Place::Holder::Waiting || place._holder == Place::Holder::UserWaiting;
        if (waited) {
            release(place, turned);
            place._holder = Place::Holder::Out;
        }
    }
    turn(turned);
    return waited;
}

void ConnectionShares::leave(Place& place)
{
    std::vector<Turned> turned;
    {
        const MutexLock hold(shares().lock);
        release(place, turned);
        place._holder = Place::Holder::Out;
    }
    turn(turned);
}

void ConnectionShares::release(Place& place, std::vector<Turned>& turned)
{
    Shares& all = shares();
    using enum Place::Holder;
    if (place._holder == Stranger || place._holder == Waiting) {
        const auto found = all.lines.find(place._line);
        Line& line = found->second;
        unlist(all, found);
        (place._holder == Waiting ? line.waiting : line.placed).erase(place._entry);
        all.strangers -= std::exchange(place._counted, false);
        if (place._holder == Waiting)
            turned.push_back({std::exchange(place._turn, {}), std::nullopt});
        // The place goes to the oldest that waits for one and is still there.
        for (bool given = place._holder == Waiting; !given && !line.waiting.empty();) {
            Place* const next = line.waiting.front();
            line.waiting.pop_front();
            given = stillThere(next->_fd);
            if (given) {
                next->_holder = Stranger;
                next->_entry = line.placed.insert(line.placed.end(), next);
            } else {
                next->_holder = Out;
                all.strangers -= std::exchange(next->_counted, false);
            }
            turned.push_back({std::exchange(next->_turn, {}), given});
        }
        relist(all, found);
    } else if (place._holder == UserWaiting) {
        const auto waiting = all.waitingUsers.find(place._uid);
        waiting->second.erase(place._entry);
        if (waiting->second.empty())
            all.waitingUsers.erase(waiting);
        all.strangers -= std::exchange(place._counted, false);
        turned.push_back({std::exchange(place._turn, {}), std::nullopt});
    } else if (place._holder == User) {
        if (--all.users[place._uid] == 0)
            all.users.erase(place._uid);
        --all.usersHeld;
        place._holder = Nobody;
        placeWaitingUsers(turned, place._uid);
    }
    place._holder = Nobody;
}

// A user's oldest waiting connection that is still there has the place; with all users' places taken, the user whose
// place it was comes first, then the others in the order of their ids.
void ConnectionShares::placeWaitingUsers(std::vector<Turned>& turned, uid_t freedBy)
{
    Shares& all = shares();
    const int limit = descriptors();
    const auto own = all.waitingUsers.find(freedBy);
    bool ownFirst = own != all.waitingUsers.end();
    for (auto user = ownFirst ? own : all.waitingUsers.begin();
         user != all.waitingUsers.end() && all.usersHeld < usersShare(limit);) {
        std::list<Place*>& waiting = user->second;
        while (!waiting.empty() && all.usersHeld < usersShare(limit) &&
               (!all.users.contains(user->first) || all.users[user->first] < aUsersShare(limit))) {
            Place* const next = waiting.front();
            waiting.pop_front();
            all.strangers -= std::exchange(next->_counted, false);
            const bool given = stillThere(next->_fd);
            next->_holder = given ? Place::Holder::User : Place::Holder::Out;
            if (given) {
                ++all.users[user->first];
                ++all.usersHeld;
            }
            turned.push_back({std::exchange(next->_turn, {}), given});
        }
        user = waiting.empty() ? all.waitingUsers.erase(user) : std::next(user);
        if (std::exchange(ownFirst, false))
            user = all.waitingUsers.begin();
    }
}

void ConnectionShares::turn(std::vector<Turned>& turned)
{
    for (Turned& one : turned)
        if (one.placed && one.turn)
            one.turn(*one.placed);
    turned.clear();
}
