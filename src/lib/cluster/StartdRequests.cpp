// Sending and receiving sets of execution daemons.
#include "cluster/StartdRequests.h"

#include "cluster/QvMachine.h"

namespace {

constexpr int Retries = 3;

Strings namesOf(const Ref<HostTable>& startds)
{
    return startds ? startds->names() : Strings();
}

void queueToEach(const HostTable& startds, Ref<OutboundTransAction> (*request)(const Ref<HostTable>&))
{
    for (const auto& entry : startds)
        if (QvMachine* const machine = QvMachine::get(entry.key()))
            machine->queueStartd(request(nullptr));
}

} // namespace

Ref<OutboundTransAction> verifyStartdsRequest(const Ref<HostTable>& startds)
{
    return notice(VerifyStartdCmd, Retries, namesOf(startds));
}

Ref<OutboundTransAction> confirmDrainRequest(const Ref<HostTable>& startds)
{
    return notice(ConfirmStartdDrainCmd, Retries, namesOf(startds));
}

Ref<OutboundTransAction> startdVerifyAck(const Ref<HostTable>& startds)
{
    return makeRef<Request>(StartdVerifyAckCmd, Retries, [names = namesOf(startds)](QvStream& stream) {
        int ack = 0;
        return stream.sendRecord(names) && stream.receiveRecord(ack);
    });
}

Ref<OutboundTransAction> forwardStartdVerify(const Ref<HostTable>& startds)
{
    return notice(ForwardStartdVerifyCmd, Retries, namesOf(startds));
}

void queueVerifyCommandsToStartds(const HostTable& startds)
{
    queueToEach(startds, verifyStartdsRequest);
}

void queueConfirmDrainCommandsToStartds(const HostTable& startds)
{
    queueToEach(startds, confirmDrainRequest);
}

Ref<HostTable> receiveHostNames(QvStream& stream, int count, const char* caller, string* asRead)
{
    Ref<HostTable> hosts(new HostTable, caller);
    for (string name; count > 0; --count) {
        if (!stream.get(name)) {
            dprintfx(Debug::Always, "%s: Cannot receive startd host name.\n", caller);
            return nullptr;
        }
        hosts->add(name);
        if (asRead)
            *asRead += (asRead->empty() ? "" : ", ") + name;
    }
    return hosts;
}
