// Plays a scheduler that tells the resource manager on this machine of many jobs, on one kept connection.
#pragma once

#include "api/common/RmEvent.h"
#include "bench/load/Traffic.h"
#include "standins/common/StandIn.h"

namespace bench {

// The jobs are idle, have one step each, and belong to user00 to user99 in turn. Orders:
//
//     jobs COUNT   encodes that many add events
//     feed         sends them, each when the one before is acknowledged
//     churn RATE   adds so many jobs a second, and deletes as many of the oldest; 0 stops that
//     range        prints the numbers of the oldest and the newest job
//     stall        asks for all jobs, and never reads the reply
class JobFeed {
public:
    void setUp(standin::StandIn& daemon);

private:
    void prepare(int count);
    datum nextJob();
    void deliver(const datum& event);
    void replaceOldest();
    void stall();

    Ref<Job> _pattern;
    std::vector<datum> _prepared;
    int _oldest = 1;
    int _newest = 0;
    Channel _channel;
    Channel _stalled;
    Pace _pace{[this] { replaceOldest(); }};
};

} // namespace bench
