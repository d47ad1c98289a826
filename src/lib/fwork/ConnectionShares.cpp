// What each caller may hold of a daemon's connections, so that no user can shut the daemons out.
#include "fwork/ConnectionShares.h"

#include "fwork/RepeatedLines.h"
#include "util/Mutex.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <sys/resource.h>
#include <sys/socket.h>

namespace {

// A user's own step may have many tasks that call at once: a user may hold one in so many descriptors, or this many.
constexpr int FewestConnectionsOfAUser = 64;
constexpr int UserShareDivisor = 16;
// Callers that cannot be verified share their machine's, and so do its users and daemons in their first moments.
constexpr size_t MostStrangersOfAnAddress = 256;
// A stranger whose caller has gone makes room before one that says nothing: so many are asked.
constexpr size_t LookedPastTheSilent = 8;
// Of the descriptors, the part that users' connections leave to the others is one in so many.
constexpr int KeptForDaemonsDivisor = 4;

struct Shares {
    Mutex lock;
    std::map<std::string, std::list<ConnectionShares::Place*>> strangers; // by address, oldest first
    std::list<ConnectionShares::Place*> arrivals;                         // of all strangers, oldest first
    std::map<uid_t, int> users;
    int usersHeld = 0; // by all users together
    std::optional<uid_t> servedAlone;
};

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

// The callers cause these lines at will.
void logClosed(const string& key, const string& why)
{
    static RepeatedLines closed;
    closed.log(Debug::Always, key, "%s: %s\n", dprintf_command(), why.c_str());
}

} // namespace

void ConnectionShares::serveAlone(uid_t user)
{
    Shares& all = shares();
    const MutexLock hold(all.lock);
    all.servedAlone = user;
}

bool ConnectionShares::admitStranger(Place& place, const Address& from)
{
    Shares& all = shares();
    bool full = false, crowded = false, refused = false;
    {
        const MutexLock hold(all.lock);
        using enum Place::Holder;
        if (place._holder != Nobody)
            return place._holder != Out;
        const std::string address(from.bytes());
        const auto known = all.strangers.find(address);
        full = known != all.strangers.end() && known->second.size() >= MostStrangersOfAnAddress;
        // A user's job on many machines has as many addresses: strangers and users together keep to the users'
        // share, though strangers always have as many places as one address.
        crowded =
            !full && all.arrivals.size() >= std::max<size_t>(MostStrangersOfAnAddress,
                                                             std::max(0, usersShare(descriptors()) - all.usersHeld));
        if (full || crowded) {
            Place* const quiet = quietest(full ? known->second : all.arrivals);
            if (!quiet) {
                refused = true;
                place._holder = Out;
            } else {
                release(*quiet);
                quiet->_holder = Out;
                // Wakes whatever waits on it, and the connection ends as any cut one does.
                shutdown(quiet->_fd, SHUT_RDWR);
            }
        }
        if (!refused) {
            std::list<Place*>& arrivals = all.strangers[address];
            place._holder = Stranger;
            place._address = address;
            place._arrival = arrivals.insert(arrivals.end(), &place);
            place._amongAll = all.arrivals.insert(all.arrivals.end(), &place);
        }
    }
    const char* const which = refused ? "newest" : "oldest";
    if (full) {
        const string text = from.family() == AF_UNSPEC ? string("a Unix socket") : from.text();
        logClosed("from " + text, formatted("Too many callers from %s have not shown who they are; closing the %s.",
                                            text.c_str(), which));
    } else if (crowded)
        logClosed("strangers", formatted("Too many callers have not shown who they are; closing the %s.", which));
    return !refused;
}

void ConnectionShares::heard(Place& place, size_t bytes, bool whole)
{
    const MutexLock hold(shares().lock);
    if (place._holder == Place::Holder::Stranger) {
        place._heard = bytes;
        place._introduced = whole;
    }
}

ConnectionShares::Place* ConnectionShares::quietest(const std::list<Place*>& strangers)
{
    Place *found = nullptr, *silent = nullptr;
    size_t looked = 0, silentSince = 0;
    for (Place* const stranger : strangers) {
        // Among all addresses the list may be long: the oldest are enough. Past the oldest that says nothing, a few
        // more are asked whether their caller has gone.
        if (++looked > MostStrangersOfAnAddress || (silent && looked - silentSince > LookedPastTheSilent))
            break;
        if (stranger->_introduced)
            continue;
        if (stranger->_heard > 0) {
            if (!found || stranger->_heard < found->_heard)
                found = stranger;
            continue;
        }
        // What it sent may not have been read yet.
        char byte = 0;
        const ssize_t waiting = recv(stranger->_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (waiting == 0 || (waiting < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return stranger; // its caller has gone
        if (waiting < 0 && !silent) {
            silent = stranger;
            silentSince = looked;
        }
    }
    return silent ? silent : found;
}

bool ConnectionShares::admitCaller(Place& place, const Caller& caller)
{
    if (!caller.isDaemon() && !caller.uid) {
        // No longer introducing itself.
        heard(place, 0, false);
        return admitStranger(place, Address());
    }
    Shares& all = shares();
    const uid_t uid = *caller.uid;
    bool full = false;
    {
        const MutexLock hold(all.lock);
        using enum Place::Holder;
        if (place._holder == Out)
            return false;
        if (place._holder == Daemon || (place._holder == User && place._uid == uid))
            return true;
        if (caller.isDaemon() || uid == all.servedAlone) {
            release(place);
            place._holder = Daemon;
            return true;
        }
        int& users = all.users[uid];
        const int limit = descriptors();
        full = all.usersHeld >= usersShare(limit);
        if (users < aUsersShare(limit) && !full) {
            release(place);
            ++users;
            ++all.usersHeld;
            place._holder = User;
            place._uid = uid;
            return true;
        }
        if (users == 0)
            all.users.erase(uid);
    }
    if (full)
        logClosed("users", formatted("Users hold all the connections that they may; closing one more of user %u.",
                                     unsigned(uid)));
    else
        logClosed("user " + string(uid),
                  formatted("User %u holds as many connections as a user may; closing one more.", unsigned(uid)));
    return false;
}

void ConnectionShares::leave(Place& place)
{
    const MutexLock hold(shares().lock);
    release(place);
    place._holder = Place::Holder::Out;
}

void ConnectionShares::release(Place& place)
{
    Shares& all = shares();
    using enum Place::Holder;
    if (place._holder == Stranger) {
        const auto arrivals = all.strangers.find(place._address);
        arrivals->second.erase(place._arrival);
        if (arrivals->second.empty())
            all.strangers.erase(arrivals);
        all.arrivals.erase(place._amongAll);
    } else if (place._holder == User) {
        if (--all.users[place._uid] == 0)
            all.users.erase(place._uid);
        --all.usersHeld;
    }
    place._holder = Nobody;
}
