// Taking a heartbeat map, and sending the datagrams that it asks for.
#include "standins/startd/HeartbeatSender.h"

#include <algorithm>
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
    std::erase_if(_sockets, [&](const auto& one) {
        return std::ranges::none_of(_map.pairs, [&](const auto& pair) { return pair.first == one.first; });
    });
    _timer.restart(_map.interval * Second);
    send();
    return request.record(_map.port, _map.interval, pairs) && request.stream.sendRecord(1);
}

const QvSocket* HeartbeatSender::socketFor(const string& sender)
{
    if (const auto kept = _sockets.find(sender); kept != _sockets.end())
        return &kept->second;
    const std::optional<Address> from = Address::parse(sender);
    QvSocket socket = from ? QvSocket::bindReservedUdp(*from) : QvSocket();
    if (!socket) {
        if (_unbound.insert(sender).second)
            dprintfx(Debug::Always, "Cannot send heartbeats from a reserved port of %s: %s\n", sender.c_str(),
                     errorText(errno));
        return nullptr;
    }
    _unbound.erase(sender);
    return &_sockets.emplace(sender, std::move(socket)).first->second;
}

void HeartbeatSender::send()
{
    for (const auto& [sender, receiver] : _map.pairs) {
        const std::optional<Address> to = Address::parse(receiver, _map.port);
        const QvSocket* const from = to && !paused && !_muted.contains(sender) ? socketFor(sender) : nullptr;
        if (from)
            sendto(from->fd(), HEARTBEAT_STRING.data(), HEARTBEAT_STRING.size(), 0, to->get(), to->length());
    }
}

} // namespace standin
