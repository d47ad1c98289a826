// The reports and heartbeats of made-up machines.
#include "bench/load/Fleet.h"

#include "cluster/Heartbeats.h"

#include <cstring>
#include <deque>
#include <exception>
#include <sys/socket.h>
#include <thread>

namespace bench {

namespace {

constexpr long Gigabyte = 1024 * 1024; // in kilobytes
// Within the kernel's listen backlog: a connect that it drops is only tried again after a second.
constexpr size_t ConnectsAtOnce = 2048;
// Machines connect side by side. One thread alone would measure itself: on loopback, its connect and send also do the
// kernel's work of receiving them.
constexpr size_t ConnectingThreads = 4;

// The Nth machine has the address N + 2 on the subnets 10.100/16 and 10.101/16.
QvAdapter adapterOf(int node, int interface)
{
    QvAdapter adapter;
    adapter.name = adapter.interfaceName = string("eth") + interface;
    adapter.networkType = "ethernet";
    adapter.ipv4 = {formatted("10.%d.%d.%d", 100 + interface, (node + 2) / 256, (node + 2) % 256), "255.255.0.0"};
    return adapter;
}

// What changes from one report to the next.
void measure(QvMachine& machine, long sample)
{
    QvMachine::Startd& startd = machine.startd;
    machine.changes.update(QV_VarLoadAverage, startd.loadAverage, double(sample % 6397) / 100);
    machine.changes.update(QV_VarFreeRealMemory, startd.freeRealMemory, 200'000 + sample % 49'999);
    machine.changes.update(QV_VarDisk, startd.disk, 400 * Gigabyte + sample);
    machine.changes.update(QV_VarMachineTmp, startd.tmp, 20 * Gigabyte + sample);
    machine.changes.update(QV_VarKeyboardIdle, startd.keyboardIdle, int(sample));
    machine.changes.update(QV_VarPagesPagedIn, startd.pagesIn, sample);
    machine.changes.update(QV_VarPagesPagedOut, startd.pagesOut, sample);
}

void boot(QvMachine& machine, int node)
{
    machine.set_hardware({"x86_64", "Linux", 64, 256 * 1024, 256 * 1024});
    machine.adapters = {adapterOf(node, 0), adapterOf(node, 1)};
    machine.startd.state = "Idle";
    machine.startd.swapSpace = 16 * Gigabyte;
    machine.startd.startTime = machine.startd.configTime = machine.startd.enteredState = int(time(nullptr));
    measure(machine, node);
    machine.setAllChangeBits();
    machine.set_power_state(PowerWorking);
}

datum requestOf(int command, const Destination& manager, const datum& record)
{
    return encodeRequest({QV_XactStartd, manager.daemon, command}, [&](QvStream& stream) { stream.put(record); });
}

datum reportOf(QvMachine& machine, const Destination& manager)
{
    return requestOf(StartdInfoTransaction, manager, encodeStartdUpdate(machine, manager.daemon));
}

} // namespace

void Fleet::setUp(standin::StandIn& daemon)
{
    daemon.serves(AdapterHeartbeatCmd, std::bind_front(&Fleet::takeHeartbeatMap, this));
    daemon.obeys("machines", [this](const Strings&) { return prepare(), ""; });
    daemon.obeys("connect", [this](const Strings&) { return connect(), ""; });
    daemon.obeys("state", [this](const Strings& words) { return enterState(standin::wordAt(words, 0)), ""; });
    daemon.obeys("burst", [this](const Strings&) {
        for (Node& node : _nodes)
            sendPrepared(node);
        return "";
    });
    daemon.obeys("every", [this](const Strings& words) {
        const int seconds = standin::numberAt(words, 0);
        return _pace.setRate(seconds ? double(_nodes.size()) / seconds : 0), "";
    });
    daemon.obeys("mute", [this](const Strings& words) {
        sendHeartbeat(standin::wordAt(words, 0));
        return _heartbeatReceivers.erase(words[0]), "";
    });
    daemon.obeys("reports", [this](const Strings&) { return string(long(_reports)); });
}

void Fleet::prepare()
{
    const string& region = QvMachine::local().getMyRegion();
    _manager = (region.empty() ? Destination::resourceManager : Destination::regionManager)(localHostName());
    _heartbeatSocket = QvSocket::bindReservedUdp(Address::any(false, 0)); // as a startd sends them
    for (QvMachine* const machine : QvMachine::all()) {
        if (!machine->isListed() || !machine->config.startdRunsHere || machine->getMyRegion() != region)
            continue;
        boot(*machine, int(_nodes.size()));
        datum requests = requestOf(SendAllAdapters, _manager, encodeAdapterList(*machine));
        const datum report = reportOf(*machine, _manager);
        requests.append(report.dptr(), report.dsize());
        _nodes.push_back({machine, std::move(requests)});
    }
}

void Fleet::connect()
{
    const size_t share = (_nodes.size() + ConnectingThreads - 1) / ConnectingThreads;
    std::vector<std::exception_ptr> failures(ConnectingThreads);
    std::vector<std::thread> threads;
    for (size_t first = 0, thread = 0; first < _nodes.size(); first += share, ++thread)
        threads.emplace_back([this, first, last = std::min(first + share, _nodes.size()), &failure = failures[thread]] {
            try {
                connect(std::span(_nodes).subspan(first, last - first));
            } catch (...) {
                failure = std::current_exception();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    _reports += _nodes.size();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

void Fleet::connect(std::span<Node> nodes) const
{
    std::deque<QvSocket> underWay;
    size_t begun = 0;
    for (Node& node : nodes) {
        for (; begun < nodes.size() && underWay.size() < ConnectsAtOnce / ConnectingThreads; ++begun)
            underWay.push_back(beginConnect(_manager));
        node.channel = introduce(std::move(underWay.front()), _manager, node.machine->name);
        underWay.pop_front();
        send(node.channel, std::exchange(node.prepared, {}));
    }
}

void Fleet::enterState(const string& state)
{
    for (Node& node : _nodes) {
        node.machine->startd.state = state;
        node.machine->setAllChangeBits();
        node.prepared = reportOf(*node.machine, _manager);
    }
}

void Fleet::sendPrepared(Node& node)
{
    send(node.channel, std::exchange(node.prepared, {}));
    ++_reports;
}

void Fleet::reportNext()
{
    Node& node = _nodes[_reports % _nodes.size()];
    measure(*node.machine, long(++_reports));
    send(node.channel, reportOf(*node.machine, _manager));
    for (const QvAdapter& adapter : node.machine->adapters)
        sendHeartbeat(adapter.ipv4.address);
}

bool Fleet::takeHeartbeatMap(const standin::Incoming& request)
{
    QvAdapterHeartbeat map;
    if (!request.stream.receiveRecord(map))
        return false;
    for (const auto& [sender, receiver] : map.pairs) {
        _heartbeatReceivers[sender] = Address::parse(receiver, map.port).value();
        sendHeartbeat(sender);
    }
    return request.stream.sendRecord(1);
}

// One socket serves all adapters: each datagram names its source address, which is a local one by a route, and comes
// from the socket's reserved port.
void Fleet::sendHeartbeat(const string& sender) const
{
    const auto receiver = _heartbeatReceivers.find(sender);
    if (receiver == _heartbeatReceivers.end())
        return;
    in_pktinfo source{};
    Address::parse(sender)->bytes().copy(reinterpret_cast<char*>(&source.ipi_spec_dst), sizeof source.ipi_spec_dst);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof source)] = {};
    iovec text{const_cast<char*>(HEARTBEAT_STRING.data()), HEARTBEAT_STRING.size()};
    msghdr message{
        const_cast<sockaddr*>(receiver->second.get()), receiver->second.length(), &text, 1, control, sizeof control, 0};
    cmsghdr* const header = CMSG_FIRSTHDR(&message);
    header->cmsg_len = CMSG_LEN(sizeof source);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    memcpy(CMSG_DATA(header), &source, sizeof source);
    sendmsg(_heartbeatSocket.fd(), &message, 0);
}

} // namespace bench
