// A descriptor to or from the scheduler daemon.
#pragma once

#include "stream/QvSocket.h"

#include <algorithm>
#include <climits>
#include <poll.h>

namespace schedd {

// Has a socket's time-out, though it may be a pipe, and one that blocks.
class DaemonPipe : public QvSocket {
public:
    explicit DaemonPipe(int fd) : QvSocket(FileDesc(fd)) {}

    ssize_t read(void* buffer, size_t length) override { return await(POLLIN) ? FileDesc::read(buffer, length) : -1; }

    // A pipe that is ready has room for PIPE_BUF bytes, and perhaps no more.
    ssize_t write(const void* buffer, size_t length) override
    {
        return await(POLLOUT) ? FileDesc::write(buffer, std::min<size_t>(length, PIPE_BUF)) : -1;
    }
};

} // namespace schedd
