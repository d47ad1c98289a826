// Asking for the active scheduler daemons, and handing them out.
#include "master/ScheddLiaison.h"

#include "master/Commands.h"
#include "master/Master.h"

namespace master {

namespace {

constexpr long FirstInterval = 5 * Second;
constexpr long LongestInterval = 10 * Minute;

// Answers a verified caller with one array of names, which is empty when no active scheduler
// daemon is public.
struct GetScheddListInboundTransaction : InboundTransAction {
    bool accepts(const Caller& sender) const override { return sender.isVerified(); }

    bool do_command() override
    {
        dprintfx(Debug::Trace, "@@@ GetScheddListTx\n");
        Vector<Ref<Element>> names;
        for (const string& name : theMaster().schedds.getActivePublicSchedds())
            names.push_back(Element::allocate_string(name));
        return stream->skiprecord() && stream->sendRecord(Element::allocate_array(std::move(names)));
    }
};

} // namespace

void addScheddCommands(CommandTable& commands)
{
    commands.add<GetScheddListInboundTransaction>(GetScheddListCmd, "GetScheddListTx");
}

void ScheddLiaison::startAsking()
{
    theScheddHostTimer.update_interval(FirstInterval);
}

void ScheddLiaison::askNow()
{
    // Resetting the interval first makes the doubling in ask start again from FirstInterval.
    startAsking();
    theScheddHostTimer.wakeup();
}

void ScheddLiaison::ask()
{
    theMaster().queueResourceManager(
        makeRef<Request>(GetActiveScheddsCmd, 0, [this](QvStream& stream) { return receiveList(stream); }));
    // The interval doubles whether or not an answer comes: 5, 10, 20 seconds and so on to 320,
    // then 600. The 0 that stopAsking sets doubles to 0.
    theScheddHostTimer.update_interval(std::min(2 * theScheddHostTimer.interval(), LongestInterval));
}

// An empty answer leaves the old list.
bool ScheddLiaison::receiveList(QvStream& stream)
{
    // The request has no body, so its record is ended before the stream turns to reading.
    if (!stream.endofrecord())
        return failure("Unable to send endofrecord to central manager for active schedd request.\n");
    dprintfx(Debug::Progress, "Requesting list of active schedds from central manager.\n");
    stream.decode();
    std::vector<const QvMachine*> machines;
    for (;;) {
        Ref<Element> item;
        if (!Element::decodePlain(stream, item) || !item)
            return failure("Unable to receive active schedd name from central manager.\n");
        // An integer element, whatever its value, ends the list of names.
        if (item->type() == QV_IntegerType)
            break;
        // Names of unknown machines are dropped; if none is known, the old list stays as well.
        if (const QvMachine* const machine = QvMachine::find(item->text()))
            machines.push_back(machine);
    }
    if (!machines.empty()) {
        dprintfx(Debug::Progress, "Received %zu active schedds from central manager.\n", machines.size());
        setActiveSchedds(std::move(machines));
    }
    return stream.skiprecord();
}

void ScheddLiaison::setActiveSchedds(std::vector<const QvMachine*> machines)
{
    // The cursor is left alone, so it may lie beyond a shorter new list.
    const MutexLock hold(active_schedd_lock);
    active_schedd_hosts = std::move(machines);
}

Strings ScheddLiaison::getActivePublicSchedds()
{
    const MutexLock hold(active_schedd_lock);
    const size_t count = active_schedd_hosts.size();
    // A cursor at or past the end starts over at 0.
    const size_t start = active_schedd_cursor < count ? active_schedd_cursor : 0;
    active_schedd_cursor = 0;
    Strings names;
    for (size_t step = 0; step < count; ++step) {
        const size_t index = (start + step) % count;
        if (!active_schedd_hosts[index]->config.publicSchedd)
            continue;
        // The cursor moves past the first public host found, not merely by one. With A, B, C and B
        // not public, cursor 0 gives A, C and leaves 1; the next call gives C, A and leaves 3,
        // which wraps to 0.
        if (names.empty())
            active_schedd_cursor = index + 1;
        names.push_back(active_schedd_hosts[index]->name);
    }
    return names;
}

} // namespace master
