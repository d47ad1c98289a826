// What each caller may hold of a daemon's connections, so that no user can shut the daemons out.
#pragma once

#include "fwork/TransAction.h"
#include "stream/Address.h"

#include <list>

// A connection is a stranger's until its caller is known, then a user's or a daemon's. A daemon's counts nowhere.
// Strangers share a cap for each address, at which one of them makes room for a newcomer, which may be a daemon; each
// user has a cap, and all users together leave a quarter of the descriptors to the daemons' connections and to
// outgoing ones. So do users and strangers together, a stranger of any address making room. The stranger that makes
// room is one whose caller has gone, else the oldest that has said nothing, else the one that has said least of its
// introduction; never one whose introduction has arrived whole, so that callers that say nothing cut off none that is
// introducing itself. Past a cap a
// connection is closed, and the listener serves on. One lock of its own guards all shares and places; any thread may
// call it.
class ConnectionShares {
public:
    // A connection's part in the shares, from its start until it leaves. A place that was pushed out of its share, or
    // left it, admits nothing more.
    class Place {
    public:
        explicit Place(int fd) : _fd(fd) {}
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

    private:
        friend class ConnectionShares;
        enum class Holder { Nobody, Stranger, User, Daemon, Out };

        const int _fd;
        Holder _holder = Holder::Nobody;
        std::string _address;                  // a stranger's
        size_t _heard = 0;                     // of a stranger's introduction
        bool _introduced = false;              // a stranger's introduction has arrived whole, and is being read
        uid_t _uid = 0;                        // a user's
        std::list<Place*>::iterator _arrival;  // among its address's strangers
        std::list<Place*>::iterator _amongAll; // among all strangers
    };

    // In a process that serves one user's work alone, that user's connections count in no share, as a daemon's: its
    // listeners accept only so many connections, and the other callers wait in the kernel's queue.
    static void serveAlone(uid_t user);
    // A caller that is not known yet, from that address. False when the connection is to be closed.
    static bool admitStranger(Place& place, const Address& from);
    // As far as the caller is known; one whose user is not stays a stranger. False when the connection is to be closed.
    static bool admitCaller(Place& place, const Caller& caller);
    // So much of a stranger's introduction has arrived, and perhaps all of it. Nothing for a known caller.
    static void heard(Place& place, size_t bytes, bool whole);
    // Due before the descriptor is closed, since a stranger's may be shut down until then.
    static void leave(Place& place);

private:
    // The stranger that is to make room, of those oldest first; null when each has arrived whole or is being heard.
    static Place* quietest(const std::list<Place*>& strangers);
    // Takes it out of the share that it holds, under the lock.
    static void release(Place& place);
};
