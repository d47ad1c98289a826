// From an order's host names to its worker thread.
#include "process/StartdOrder.h"

#include "cluster/StartdRequests.h"
#include "thread/Thread.h"

// Reads a count and that many host names, then hands the table to a worker thread picked by the
// command, so the sender's request ends without waiting for the work. An order with no names
// succeeds without a thread.
bool StartdOrderInboundTransaction::do_command()
{
    const char* const operation = command() == VerifyStartdCmd
                                      ? "virtual void VerifyStartdsInboundTransaction::do_command()"
                                      : "virtual void ConfirmStartdDrainInboundTransaction::do_command()";
    int count = -1;
    if (!stream->get(count))
        return failure("%s: Cannot receive host list count from %s.\n", operation, peerName());
    if (count <= 0)
        return true;

    dprintfx(Debug::Progress, "%s: Receiving %d startd names from %s.\n", operation, count, _receiver.sender);
    string received;
    // The names are collected as text only when the log line below will be printed.
    const Ref<HostTable> startds =
        receiveHostNames(*stream, count, operation, debugOn(Debug::Progress) ? &received : nullptr);
    if (!startds)
        return false;
    dprintfx(Debug::Progress, "%s: Received list of startd names from %s: %s\n", operation, _receiver.sender,
             received.c_str());
    startWorker(startds);
    return true;
}

void StartdOrderInboundTransaction::startWorker(const Ref<HostTable>& startds) const
{
    const bool verifies = command() == VerifyStartdCmd;
    const Worker worker = verifies ? _receiver.processVerifyStartds : _receiver.processConfirmDrainStartds;
    const char* const work = verifies ? "processVerifyStartds" : "processConfirmDrainStartds";
    // The worker captures its own reference to the table and the bare function pointer, not this
    // object, because the transaction may be gone before the thread runs.
    if (Thread::start([worker, startds = Ref(startds)] { worker(startds); }, Thread::WithConfig,
                      formatted("%s::%s", _receiver.daemon, work).c_str()) < 0)
        dprintfx(Debug::Always, "Cannot start thread for %s.\n", work);
}
