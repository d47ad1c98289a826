// Bounding the time for which users can hold the starter up.
#include "starter/UserConnection.h"

#include "thread/Timer.h"

#include <algorithm>
#include <cerrno>

namespace starter {

namespace {

constexpr long LongestRequest = 1 << 20;
constexpr long Allowance = 20 * Second;
constexpr long TimeToRegainOne = 2; // milliseconds

long wholeAgainAt = 0;

} // namespace

ssize_t UserConnection::read(void* buffer, size_t length)
{
    const long began = Dispatcher::now();
    wholeAgainAt = std::max(wholeAgainAt, began);
    timeout_interval = std::max(Allowance - (wholeAgainAt - began) / TimeToRegainOne, 0L);
    const ssize_t count = QvSocket::read(buffer, length);
    // Nothing grows back during the wait itself.
    wholeAgainAt += (Dispatcher::now() - began) * (TimeToRegainOne + 1);
    if ((_received += count) <= LongestRequest)
        return count;
    errno = EMSGSIZE;
    return -1;
}

} // namespace starter
