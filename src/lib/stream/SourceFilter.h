// A datagram socket's filter in the kernel that keeps a few datagrams an interval of each of a set of sources, of those
// that root sent.
#pragma once

#include "stream/QvSocket.h"

#include <cstdint>
#include <optional>

// The kernel holds the sources in a table, whatever their number, with the arrivals of each in its current interval.
// Before it looks there, it drops every datagram from a port that Address::hasReservedPort refuses, which only root can
// bind, or that does not begin as the owner's datagrams must; then those of every other source, and those past the few
// of an interval, before they take room in the socket's buffer. So what nobody but root can send is all that counts.
// It counts what it drops. Only a process that may act as root can make one; the owner's threads share it under the
// owner's lock.
class SourceFilter {
public:
    struct Drops {
        uint64_t unproven = 0;  // from no reserved port, or without the beginning
        uint64_t strangers = 0; // from no source of the table
        uint64_t tooFast = 0;   // past the interval's few of a source

        Drops& operator+=(const Drops& more)
        {
            unproven += more.unproven;
            strangers += more.strangers;
            tooFast += more.tooFast;
            return *this;
        }
        bool operator==(const Drops&) const = default;
    };
    // Of a beginning.
    static constexpr size_t LongestBeginning = 8;

    // Room for `room` sources, none of them in it yet, each of which may send `most` datagrams in `interval`
    // milliseconds that begin with `beginning`. Empty, with errno, where the kernel refuses it, and with EINVAL where
    // the beginning is longer than LongestBeginning.
    static std::optional<SourceFilter> make(size_t room, int most, long interval, std::string_view beginning);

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
