// Sending control requests.
#include "api/ControlCommand.h"

#include "api/AdminCommand.h"
#include "process/ApiProcess.h"
#include "util/UserId.h"

#include <algorithm>
#include <poll.h>
#include <set>

namespace {

constexpr int RefusedReply = -1;
constexpr size_t ConnectionsAtOnce = 256;

std::set<string> classesOn(const Strings& hosts)
{
    const Administration& administration = ApiProcess::administration();
    std::set<string> classes;
    const auto addClassesOf = [&](const MachineSettings& machine) {
        for (const NamedCount& entry : machine.classes)
            classes.insert(entry.name);
    };
    for (const auto& [name, nice] : administration.classNiceValues)
        classes.insert(name);
    for (const string& host : hosts) {
        const auto listed = administration.machines.find(host);
        addClassesOf(listed == administration.machines.end() ? administration.defaults : listed->second);
    }
    if (hosts.empty()) {
        addClassesOf(administration.defaults);
        for (const auto& [name, machine] : administration.machines)
            addClassesOf(machine);
    }
    return classes;
}

} // namespace

ControlCommand::ControlCommand(Ref<CtlParms> parms) : ctlParms(std::move(parms))
{
    ctlParms->nameRealUser();
}

ControlCommand::ControlCommand(CtlType request) : ControlCommand(makeRef<CtlParms>())
{
    ctlParms->request = request;
}

void ControlCommand::speakForAdministrator(const Strings& administrators)
{
    if (ctlParms->uid != RootUid || administrators.empty() || contains(administrators, ctlParms->userName))
        return;
    ctlParms->userName = administrators.front();
    ctlParms->uid = getpwnam_qv(ctlParms->userName).value_or(Account()).uid;
}

bool ControlCommand::verifyClasses(const Strings& hosts) const
{
    const std::set<string> known = classesOn(hosts);
    bool acceptable = true;
    for (const string& name : ctlParms->classList)
        if (!known.contains(name)) {
            dprintfx(Debug::Error, "%s: The class %s is not defined for %s.\n", dprintf_command(), name.c_str(),
                     hosts.empty() ? "any machine" : join(hosts).c_str());
            acceptable = false;
        }
    return acceptable;
}

ControlCommand::Outcome ControlCommand::converse(Channel& channel) const
{
    int reply = 0;
    if (!channel.call(ControlCmd,
                      [&](QvStream& stream) { return stream.sendRecord(*ctlParms) && stream.receiveRecord(reply); }))
        return Failed;
    channel.finish();
    if (reply == RefusedReply)
        return NotPermitted;
    return reply == 0 ? Accepted : Failed;
}

ControlCommand::Outcome ControlCommand::sendTransaction(const Destination& destination) const
{
    Channel channel = connectPatiently(destination);
    return converse(channel);
}

Strings ControlCommand::broadcast(const Strings& hosts) const
{
    Strings unwilling;
    for (size_t done = 0; done < hosts.size(); done += ConnectionsAtOnce)
        broadcastBatch(&hosts[done], hosts.data() + std::min(done + ConnectionsAtOnce, hosts.size()), unwilling);
    return unwilling;
}

// A master speaks first, so a connection is readable as soon as it is made, or has failed.
void ControlCommand::broadcastBatch(const string* first, const string* last, Strings& unwilling) const
{
    std::vector<QvSocket> sockets;
    std::vector<pollfd> waiting;
    for (const string* host = first; host != last; ++host) {
        const std::vector<Address> addresses = Destination::master(*host).addresses();
        sockets.push_back(addresses.empty() ? QvSocket() : QvSocket::beginConnect(addresses.front()));
        waiting.push_back({sockets.back().fd(), POLLIN, 0});
    }
    const auto anyLeft = [&] { return std::ranges::any_of(sockets, &QvSocket::isOpen); };
    Strings turnedAway;
    while (anyLeft() && poll(waiting.data(), waiting.size(), QvSocket::ConnectTimeout) > 0)
        for (size_t index = 0; index < waiting.size(); ++index) {
            if (waiting[index].revents == 0)
                continue;
            waiting[index].fd = -1;
            Channel channel(std::move(sockets[index]), Destination::master(first[index]));
            if (channel.turnedAway())
                turnedAway.push_back(first[index]);
            else if (channel && converse(channel) != Accepted)
                unwilling.push_back(first[index]);
        }
    // Those call again, one at a time, once the others are done.
    for (const string& host : turnedAway)
        if (sendTransaction(Destination::master(host)) != Accepted)
            unwilling.push_back(host);
}
