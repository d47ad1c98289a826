// The events of made-up jobs.
#include "bench/load/JobFeed.h"

#include "api/QueryParms.h"
#include "job/JobCommandFile.h"

namespace bench {

namespace {

constexpr int Users = 100;
constexpr int FirstUid = 3000;
constexpr const char* JobCommands = R"(
    step
    executable = /home/user/bin/model
    arguments = --input data.in
    environment = PATH=/usr/bin:/bin; LANG=C; OMP_NUM_THREADS=8; TZ=UTC; CASE=baseline
    initialdir = /home/user/run
    output = model.out
    error = model.err
    class = batch
    group = physics
    wall_clock_limit = 3600
)";

Channel connectToResourceManager()
{
    const Destination manager = Destination::resourceManager(localHostName());
    return introduce(beginConnect(manager), manager, localHostName());
}

datum requestOf(const Ref<RmEvent>& event)
{
    return encodeRequest({QV_XactSchedd, QV_XactResd, RmApiEventCmd}, [&](QvStream& stream) {
        stream.put(event->sub_type());
        event->routeFastPath(stream);
    });
}

} // namespace

void JobFeed::setUp(standin::StandIn& daemon)
{
    daemon.obeys("jobs", [this](const Strings& words) { return prepare(standin::numberAt(words, 0)), ""; });
    daemon.obeys("feed", [this](const Strings&) {
        for (const datum& event : std::exchange(_prepared, {}))
            deliver(event);
        return "";
    });
    daemon.obeys("churn", [this](const Strings& words) { return _pace.setRate(standin::numberAt(words, 0)), ""; });
    daemon.obeys("range", [this](const Strings&) { return formatted("%d %d", _oldest, _newest); });
    daemon.obeys("stall", [this](const Strings&) { return stall(), ""; });
}

void JobFeed::prepare(int count)
{
    _pattern = parseJobCommands(JobCommands, "pattern", {});
    _channel = connectToResourceManager();
    while (count-- > 0)
        _prepared.push_back(nextJob());
}

datum JobFeed::nextJob()
{
    const int user = ++_newest % Users;
    _pattern->identify(localHostName(), _newest);
    _pattern->name = _pattern->id;
    _pattern->queued = time(nullptr);
    _pattern->credential.uname = formatted("user%02d", user);
    _pattern->credential.uid = FirstUid + user;
    return requestOf(makeRef<AddJobRmEvent>(_pattern));
}

void JobFeed::deliver(const datum& event)
{
    send(_channel, event);
    if (int ack = 0; !QvStream(_channel.socket()).receiveRecord(ack))
        throw QvError("The resource manager has not acknowledged an event.\n");
}

void JobFeed::replaceOldest()
{
    const datum added = nextJob();
    const datum deleted = requestOf(makeRef<DeleteJobRmEvent>(localHostName() + '.' + _oldest++));
    deliver(added);
    deliver(deleted);
}

void JobFeed::stall()
{
    QueryParms everything;
    everything.flags = QUERY_ALL;
    _stalled = connectToResourceManager();
    _stalled.call(QueryJobsCmd, [&](QvStream& stream) { return stream.sendRecord(everything); });
}

} // namespace bench
