// Sending encoded requests, and keeping a rate.
#include "bench/load/Traffic.h"

#include "util/QvError.h"

#include <chrono>

namespace bench {

namespace {

constexpr long Tick = 10;

double secondsNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

QvSocket beginConnect(const Destination& daemon)
{
    return QvSocket::beginConnect(*Address::parse("127.0.0.1", daemon.port()));
}

Channel introduce(QvSocket socket, const Destination& daemon, const string& speaksFor)
{
    Channel channel(std::move(socket), daemon, speaksFor);
    if (!channel)
        throw QvError(formatted("Cannot connect for %s: %s\n", speaksFor.c_str(), errorText(errno)));
    return channel;
}

void send(Channel& channel, const datum& request)
{
    if (!channel.socket().writeAll(request.dptr(), request.dsize()))
        throw QvError(formatted("Cannot send a request: %s\n", errorText(errno)));
}

void Pace::setRate(double perSecond)
{
    _rate = perSecond;
    _since = secondsNow();
    _done = 0;
    _timer.restart(perSecond > 0 ? Tick : 0);
}

void Pace::catchUp()
{
    for (const double now = secondsNow(); double(_done) < (now - _since) * _rate; ++_done)
        _action();
}

} // namespace bench
