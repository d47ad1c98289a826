// Taking a heartbeat map, and sending the datagrams that it asks for.
#include "standins/startd/HeartbeatSender.h"

#include <sys/socket.h>

namespace standin {

void HeartbeatSender::setUp(StandIn& startd)
{
    startd.serves(AdapterHeartbeatCmd, [this](const Incoming& request) { return takeMap(request); });
    startd.obeys("mute", [this](const Strings& words) { return _muted.insert(wordAt(words, 0)), ""; });
    startd.obeys("unmute", [this](const Strings& words) { return _muted.erase(wordAt(words, 0)), ""; });
}

// Writes down the port, the interval and "sender>receiver" for each pair.
bool HeartbeatSender::takeMap(const Incoming& request)
{
    QvAdapterHeartbeat map;
    if (!request.stream.receiveRecord(map))
        return false;
    Strings pairs;
    for (const auto& [sender, receiver] : map.pairs)
        pairs.push_back(sender + '>' + receiver);
    _map = std::move(map);
    _timer.restart(_map.interval * Second);
    send();
    return request.record(_map.port, _map.interval, pairs) && request.stream.sendRecord(1);
}

void HeartbeatSender::send() const
{
    for (const auto& [sender, receiver] : _map.pairs) {
        const std::optional<Address> from = Address::parse(sender);
        const std::optional<Address> to = Address::parse(receiver, _map.port);
        if (from && to && !paused && !_muted.contains(sender))
            sendto(QvSocket::bindUdp(*from).fd(), HEARTBEAT_STRING.data(), HEARTBEAT_STRING.size(), 0, to->get(),
                   to->length());
    }
}

} // namespace standin
