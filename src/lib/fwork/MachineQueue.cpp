// Sending, retrying and pausing.
#include "fwork/MachineQueue.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

namespace {

constexpr long FirstPause = Second / 2;
// Caps the shift in pause(): after 0, 1, 2 and 3 or more earlier failures the pause lasts 0.5, 1,
// 2 and 4 seconds.
constexpr int MostDoublings = 3;
// An idle connection stays open this long, so that a burst of requests arrives in order.
constexpr long Linger = 2 * Second;
// After so many failures in a row, a transaction lets those behind it go first.
constexpr int FailuresBeforeYielding = 3;
// A daemon that has only just been started is given a few seconds before it counts as unreachable.
constexpr int FailuresBeforeUnreachable = 3;

// Queues in state Working, over the whole process. One that pauses is not counted, so flushAll
// does not wait for it.
std::atomic<int> workingQueues;

void count(const Destination& destination, countType type)
{
    if (Machine* const machine = Machine::find_machine(destination.host))
        machine->counter.incrData(type);
}

// Call it without the queue's lock: enqueue may run under any lock, so taking the action locks
// inside that one could deadlock.
bool asksForRetry(OutboundTransAction& transaction)
{
    const ActionLocks locks(false);
    transaction.success = false;
    return transaction.reInit() == OutboundTransAction::RETRY;
}

} // namespace

MachineQueue::MachineQueue(Destination destination, Unreachable onUnreachable)
    : _onUnreachable(std::move(onUnreachable)), _destination(std::move(destination))
{}

void MachineQueue::enqueue(Ref<OutboundTransAction> transaction)
{
    const MutexLock hold(_lock);
    _waiting.push_back(std::move(transaction));
    // A working queue finds the newcomer on its next round, and a pausing one keeps it until the
    // pause ends.
    if (_state == State::Idle)
        wake();
}

void MachineQueue::redirect(const string& host)
{
    const MutexLock hold(_lock);
    if (std::exchange(_destination.host, host) != host)
        _redirected = true;
    // Even the same host may have restarted without a word, and what has no reply would vanish on the old connection.
    _reconnect = true;
    // A host that loses its role is often one that no longer answers.
    if (_redirected && _socketInUse >= 0)
        shutdown(_socketInUse, SHUT_RDWR);
    _failures = 0;
    if (_state == State::Pausing)
        wake();
}

void MachineQueue::purge()
{
    // Declared before the lock, so that the transactions are let go only after it is released.
    decltype(_waiting) dropped;
    const MutexLock hold(_lock);
    dropped.swap(_waiting);
}

string MachineQueue::host() const
{
    const MutexLock hold(_lock);
    return _destination.host;
}

size_t MachineQueue::size() const
{
    const MutexLock hold(_lock);
    return _waiting.size();
}

void MachineQueue::flushAll(long milliseconds)
{
    constexpr long Glance = 5;
    for (const long deadline = Dispatcher::now() + milliseconds; workingQueues > 0 && Dispatcher::now() < deadline;)
        Thread::sleep(Glance);
}

void MachineQueue::setState(State state)
{
    // Working to Pausing adds -1, Idle to Working adds 1, and Working to Working leaves the count
    // alone.
    workingQueues += (state == State::Working) - (_state == State::Working);
    _state = state;
}

// The caller holds the lock. The state is Working before the job is submitted, so no enqueue can
// start a second worker beside it.
void MachineQueue::wake()
{
    _timer.cancel();
    setState(State::Working);
    Thread::submit([self = Ref(this)] { self->work(); });
}

void MachineQueue::work()
{
    Ref<OutboundTransAction> next;
    Destination destination;
    {
        const MutexLock hold(_lock);
        // Cleared under the same lock that copies the destination below, so a redirect after this
        // marks the coming attempt as outdated.
        _redirected = false;
        // The exchange stands first so that it always clears the flag; behind the other test it
        // could be skipped, and cost a second reconnect.
        if (std::exchange(_reconnect, false) || (_channel && _channel.socket().peerHasClosed()))
            _channel.finish();
        if (_waiting.empty()) {
            setState(State::Idle);
            _timer.enable(Linger, [self = Ref(this)] {
                const MutexLock hold(self->_lock);
                // By the time this has the lock the queue may be working again, and the channel is
                // then the worker's.
                if (self->_state == State::Idle)
                    self->_channel.finish();
            });
            return;
        }
        // It stays at the front during the attempt; send() removes it once its outcome is known.
        next = _waiting.front();
        destination = _destination;
        _socketInUse = _channel.socket().fd();
    }
    if (_channel)
        send(next, destination);
    else
        connect(destination, destination.host.empty() ? std::vector<Address>() : destination.addresses());
}

void MachineQueue::connect(const Destination& destination, std::vector<Address> addresses)
{
    if (addresses.empty())
        return connectFailed(destination);
    const auto socket = std::make_shared<QvSocket>(QvSocket::beginConnect(addresses.front()));
    addresses.erase(addresses.begin());
    if (!*socket)
        return connect(destination, std::move(addresses));

    // The greeting, a refusal and the time-out all make the socket readable.
    const MutexLock hold(_lock);
    _timer.enable(QvSocket::ConnectTimeout, [socket] { shutdown(socket->fd(), SHUT_RDWR); });
    Dispatcher::register_fd(socket->fd(), Dispatcher::Readable, [=, self = Ref(this)] {
        const MutexLock hold(self->_lock);
        self->_timer.cancel();
        // Must come before the work is submitted, which moves the socket out and its descriptor
        // with it.
        Dispatcher::unregister_fd(socket->fd());
        Thread::submit([=] { self->connected(destination, std::move(*socket), addresses); });
    });
}

void MachineQueue::connected(const Destination& destination, QvSocket socket, std::vector<Address> otherAddresses)
{
    if (!(_channel = Channel(std::move(socket), destination)))
        return connect(destination, std::move(otherAddresses));
    if (Machine* const machine = Machine::find_machine(destination.host))
        machine->setLastKnownVersion(_channel.peerVersion());
    count(destination, TOTAL_CONNECTIONS);
    // Looks at the flags again, so a redirect that came while connecting drops this new channel
    // before anything is sent on it.
    work();
}

// Counts as an attempt for everything that waits.
void MachineQueue::connectFailed(const Destination& destination)
{
    count(destination, FAILED_CONNECTIONS);
    decltype(_waiting) attempted;
    int earlierFailures = 0;
    {
        const MutexLock hold(_lock);
        // The failure was the old host's, so it costs the waiting transactions no attempt at the
        // new one.
        if (_redirected)
            return wake();
        // Taken out so that reInit runs without the lock. What is queued meanwhile lands in the
        // empty list, and the splice below puts the older ones back before it.
        attempted.swap(_waiting);
        earlierFailures = _failures;
    }
    dprintfx(earlierFailures ? Debug::Transactions : Debug::Always, "Cannot connect to %s.\n",
             destination.describe().c_str());
    attempted.remove_if([](const Ref<OutboundTransAction>& transaction) { return !asksForRetry(*transaction); });
    // With a limit of 3, the fourth failure in a row is the first reported. No lock is held, so
    // the callback may call redirect().
    if (_onUnreachable && !destination.host.empty() && earlierFailures >= FailuresBeforeUnreachable)
        _onUnreachable(destination.host);

    const MutexLock hold(_lock);
    _waiting.splice(_waiting.begin(), attempted);
    pause();
}

void MachineQueue::send(const Ref<OutboundTransAction>& transaction, const Destination& destination)
{
    const bool sent = _channel.attempt(*transaction);
    {
        const MutexLock hold(_lock);
        // Reset before the channel is dropped, so that redirect() cannot shut down a descriptor
        // number that has since been reused.
        _socketInUse = -1;
    }
    if (!sent)
        _channel = {};
    count(destination, TOTAL_OUT_TRANSACTIONS);
    if (!sent)
        count(destination, FAILED_OUT_TRANSACTIONS);
    const bool stays = !sent && asksForRetry(*transaction);

    const MutexLock hold(_lock);
    if (!_waiting.empty() && _waiting.front() == transaction) { // unless it was purged meanwhile
        if (!stays)
            _waiting.pop_front();
        else if (_failures >= FailuresBeforeYielding)
            _waiting.splice(_waiting.end(), _waiting, _waiting.begin());
    }
    if (stays)
        return pause();
    // Also reached when a failed transaction wants no retry: the next one is then tried at once.
    _failures = 0;
    Thread::submitFollowUp([self = Ref(this)] { self->work(); });
}

void MachineQueue::pause()
{
    // Needs the lock. When nothing is left to retry the queue goes idle, the timer below then does
    // nothing, and the next enqueue wakes it without a pause.
    setState(_waiting.empty() ? State::Idle : State::Pausing);
    const long length = FirstPause << std::min(_failures++, MostDoublings);
    _timer.enable(_redirected ? 0 : length, [self = Ref(this)] {
        const MutexLock hold(self->_lock);
        if (self->_state == State::Pausing)
            self->wake();
    });
}

void LocalQueue::enqueue(Work work, bool withControl)
{
    const MutexLock hold(_lock);
    _waiting.push_back({std::move(work), withControl});
    // A size of one means that nothing was running, as a running item keeps its entry until it is
    // done.
    if (_waiting.size() == 1)
        Thread::submitFollowUp([self = Ref(this)] { self->run(); });
}

void LocalQueue::run()
{
    for (bool more = true; more;) {
        Item item;
        {
            const MutexLock hold(_lock);
            // Only the content is moved out; the emptied entry stays and keeps enqueue from
            // starting a second run. The work runs without this lock, so it may queue more here.
            item = std::move(_waiting.front());
        }
        {
            const ActionLocks locks(item.withControl);
            item.work();
        }
        const MutexLock hold(_lock);
        _waiting.pop_front();
        more = !_waiting.empty();
    }
}
