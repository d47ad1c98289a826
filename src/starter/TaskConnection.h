// A socket that the execution daemon has passed on, with a user's request to start a task or sshd.
#pragma once

#include "stream/QvSocket.h"
#include "stream/QvStream.h"
#include "thread/Timer.h"

#include <algorithm>
#include <cerrno>

namespace starter {

// The starter serves nothing else while it listens to the user, so the whole request has a deadline and a size limit.
class TaskConnection : public QvSocket {
public:
    explicit TaskConnection(FileDesc passed) : QvSocket(std::move(passed)) { timeout_interval = Patience; }

    ssize_t read(void* buffer, size_t length) override
    {
        timeout_interval = std::max(_deadline - Dispatcher::now(), 0L);
        const ssize_t count = QvSocket::read(buffer, length);
        if ((_received += count) <= LongestRequest)
            return count;
        errno = EMSGSIZE;
        return -1;
    }

    QvStream stream{*this};

private:
    static constexpr long Patience = 20 * Second;
    static constexpr long LongestRequest = 1 << 20;

    const long _deadline = Dispatcher::now() + Patience;
    long _received = 0;
};

} // namespace starter
