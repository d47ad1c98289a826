// What both kinds of load are made of: requests that are encoded ahead of time, and a steady rate.
#pragma once

#include "cluster/Reports.h"
#include "fwork/Channel.h"
#include "thread/Timer.h"

namespace bench {

// A whole marked record. `body` writes to the stream that it is given.
template <class Body>
datum encodeRequest(RouteFlag flag, Body body)
{
    datum request;
    ReportStream stream(request, flag);
    stream.put(flag.command(), flag);
    body(stream);
    stream.endofrecord();
    return request;
}

// The daemon is on this machine.
QvSocket beginConnect(const Destination& daemon);
// Both throw QvError.
Channel introduce(QvSocket socket, const Destination& daemon, const string& speaksFor);
void send(Channel& channel, const datum& request);

// Runs an action so many times a second, under the control lock, and catches up when it has fallen behind.
class Pace {
public:
    explicit Pace(Work action) : _action(std::move(action)) {}

    // 0 stops it.
    void setRate(double perSecond);

private:
    void catchUp();

    const Work _action;
    double _rate = 0;
    double _since = 0;
    long _done = 0;
    IntervalTimer _timer{[this] { catchUp(); }, IntervalTimer::WithControl};
};

} // namespace bench
