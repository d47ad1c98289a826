// A socket on which the starter waits for a user: a request to start a task or sshd, or an acknowledgement.
#pragma once

#include "stream/QvSocket.h"
#include "stream/QvStream.h"

namespace starter {

// The starter obeys no order while it waits. So all these connections share one allowance of time, which grows back
// more slowly than it can be spent, and what each may send has a size limit.
class UserConnection : public QvSocket {
public:
    explicit UserConnection(FileDesc passed) : QvSocket(std::move(passed)) {}

    ssize_t read(void* buffer, size_t length) override;

    QvStream stream{*this};

private:
    long _received = 0;
};

} // namespace starter
