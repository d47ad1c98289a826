// What each caller may hold of a daemon's connections, so that no user can shut the daemons out.
#pragma once

#include "fwork/TransAction.h"
#include "stream/Address.h"

#include <functional>
#include <list>

// A connection is a stranger's until its caller is known, then a user's or a daemon's. A daemon's counts nowhere.
// Strangers of one address share its places, as many as a user's share and at least 256; a newcomer past them waits
// for one, in order of arrival, until the deadline of its greeting, and as many may wait. No place is ever taken from
// its holder: it keeps it until it is known or its connection ends. Connections from a reserved port, which only root
// can bind, have places of their own beside those of their address, so that no user can keep root out. Each user has a
// share, and all users together leave a quarter of the descriptors to the daemons' connections and to outgoing ones; so
// do users and the strangers of ordinary ports, placed or waiting. When those hold all that they may, a newcomer of an
// address that holds less than its fair part comes before the others: the newest waiting connection of the address
// that holds most is closed for it, or else the next places that free are kept for its address while its callers call
// again. A user's connection past her share, or past all users', waits for one of her places, in order of arrival, as
// a stranger's does for its address's: on this machine before its greeting, from elsewhere once introduced, before its
// request is read. As many of hers may wait as strangers of one address, and they count among the strangers meanwhile.
// Past a cap a connection is closed, and the listener serves on. One lock of its own guards all shares and places; any
// thread may call it.
class ConnectionShares {
public:
    enum class Admission { Refused, Admitted, Waits };
    // Called once, on the thread that freed a place, without the lock: true when the waiting connection now has its
    // place, false when its caller was found gone.
    using Turn = std::function<void(bool)>;

    // A connection's part in the shares, from its start until it leaves. A place that left admits nothing more.
    class Place {
    public:
        explicit Place(int fd) : _fd(fd) {}
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

    private:
        friend class ConnectionShares;
        enum class Holder { Nobody, Waiting, Stranger, UserWaiting, User, Daemon, Out };

        const int _fd;
        Holder _holder = Holder::Nobody;
        std::string _line;                  // a stranger's, or a waiting one's: its address, and whether reserved
        bool _counted = false;              // among the strangers of ordinary ports
        std::list<Place*>::iterator _entry; // in its line, or in its user's
        Turn _turn;                         // a waiting one's
        uid_t _uid = 0;                     // a user's, or one that waits for its user's place
    };

    // In a process that serves one user's work alone, that user's connections count in no share, as a daemon's: its
    // listeners accept only so many connections, and the other callers wait in the kernel's queue.
    static void serveAlone(uid_t user);
    static bool servesAlone(const Caller& caller);
    // A caller that is not known yet, from that address. Without `turn` the newcomer cannot wait for a place.
    static Admission admitStranger(Place& place, const Address& from, Turn turn = {});
    // As far as the caller is known. One whose user is not stays a stranger, in the place that it has. A user's past
    // her share waits with `turn`, and without one is refused.
    static Admission admitCaller(Place& place, const Caller& caller, Turn turn = {});
    // A waiting connection's deadline has passed. Nothing for one that has its place: false then.
    static bool stopWaiting(Place& place);
    // Due before the descriptor is closed.
    static void leave(Place& place);
    // How many strangers of one address may be placed, and how many may wait, at so many descriptors.
    static size_t strangersShare(int descriptors);

private:
    struct Turned;
    // Under the lock, when all strangers' places are taken, for a newcomer of an address below its part: whose waiting
    // connection was closed to make room for it, if any was.
    static std::optional<Address> makeRoom(std::vector<Turned>& turned);
    // Takes it out of the share that it holds, under the lock. The waiting connections that this turns are added.
    static void release(Place& place, std::vector<Turned>& turned);
    // Under the lock, once a place of that user's is free: the users' places that are free go to their oldest waiting
    // connections.
    static void placeWaitingUsers(std::vector<Turned>& turned, uid_t freedBy);
    static void turn(std::vector<Turned>& turned);
};
