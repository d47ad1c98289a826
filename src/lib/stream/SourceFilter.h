// A datagram socket's filter in the kernel that keeps a few datagrams an interval of each of a set of sources.
#pragma once

#include "stream/QvSocket.h"

#include <cstdint>
#include <optional>

// The kernel holds the sources in a table, whatever their number, with the arrivals of each in its current interval,
// and drops every other datagram, and those past the few of an interval, before it takes room in the socket's buffer.
// It counts what it drops. Only a process that may act as root can make one; the owner's threads share it under the
// owner's lock.
class SourceFilter {
public:
    struct Drops {
        uint64_t strangers = 0; // from no source of the table
        uint64_t tooFast = 0;   // past the interval's few of a source
    };

    // Room for `room` sources, none of them in it yet, each of which may send `most` datagrams in `interval`
    // milliseconds. Empty, with errno, where the kernel refuses it.
    static std::optional<SourceFilter> make(size_t room, int most, long interval);

    // False, with errno, when it is full (E2BIG) or the kernel refuses. One that is there keeps its arrivals.
    bool admit(const Address& source) const;
    void forget(const Address& source) const;
    // In place of whatever filter the socket had, in one step.
    bool attachTo(const QvSocket& socket) const;
    size_t room() const { return _room; }
    // Since it was made.
    Drops drops() const;

private:
    SourceFilter(FileDesc sources, FileDesc drops, size_t room);

    FileDesc _sources, _drops, _program;
    size_t _room;
};
