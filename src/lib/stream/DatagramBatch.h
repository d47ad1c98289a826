// Datagrams received together.
#pragma once

#include "stream/QvSocket.h"

#include <sys/socket.h>
#include <vector>

// Takes whatever is waiting on a datagram socket in one system call, each datagram with its source, so that a burst
// costs a reader one call and not one for each. The owner's thread alone uses it.
class DatagramBatch {
public:
    // Room for `most` datagrams, each cut to `longest` bytes.
    DatagramBatch(int most, size_t longest);
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    // Without waiting: how many were taken, or -1 with errno (EAGAIN when none is waiting). The last batch's
    // datagrams are gone.
    int receive(const QvSocket& socket);
    std::string_view bytes(int index) const;
    Address source(int index) const;

private:
    const size_t _longest;
    std::vector<char> _bytes;
    std::vector<sockaddr_storage> _sources;
    std::vector<iovec> _pieces;
    std::vector<mmsghdr> _headers;
};
