// Receiving heartbeat datagrams.
#pragma once

#include "fwork/RepeatedLines.h"
#include "regmgr/AdapterStatusTree.h"
#include "stream/DatagramBatch.h"
#include "stream/SourceFilter.h"
#include "thread/Event.h"

#include <unordered_map>
#include <unordered_set>

namespace regmgr {

struct Heartbeat {
    string address; // of the sender: all that identifies it
    time_t arrival;
};

// Its thread only receives and queues, and takes no lock that another holds for more than a moment. Anybody can send to
// the port from any address, but only root from a reserved port, and a heartbeat counts only from one: a user's
// datagrams can neither raise a dead interface nor crowd out a live one's heartbeats. The kernel drops what comes from
// another port or is no heartbeat, before it counts an address's arrivals; then what comes from an address that the
// tree does not watch, and what an address sends past a few a second, before it takes room in the socket's buffer, so
// that no flood crowds out another address's heartbeats. Where the kernel gives no table of addresses, a filter that
// tells most of them apart drops all but the last kind. The thread drops the rest of those, and the queue holds at most
// one heartbeat for each interface.
class HeartbeatListener {
public:
    explicit HeartbeatListener(const AdapterStatusTree& watched);
    // False, and logged, when the port or the thread cannot be had.
    bool startHeartbeatListenThread(int port);
    // Gives the socket's filter the addresses that the tree watches now. Any thread may call it.
    void admitWatched();
    // Keeps the filter up to date as the tree changes. A new address takes the filter away until the changes settle.
    void watchedChanged(const string& address, bool watched);
    // Returns when the thread has ended.
    void stop();
    // Waits for a heartbeat, and a little longer for those that come with it. Each address occurs once, at the place
    // of its first arrival and with its latest.
    std::vector<Heartbeat> takeBatch();

private:
    bool openDgramSocket();
    void closeDgramSocket();
    void adapterHeartbeatListen();
    // Until a datagram comes, or the filter is due.
    bool awaitDatagram();
    bool receiveBatch();
    // Those of the batch that are heartbeats of watched interfaces.
    std::vector<string> heartbeatSenders(int count);
    void logUnreserved(const string& sender);
    void logUnknownString(std::string_view bytes, const string& sender);
    void logUnknownInterface(const string& sender);
    void queue(const std::vector<string>& senders);
    // With the socket's lock held: false where the kernel gives no table.
    bool admitInTable(const std::vector<Address>& addresses);
    void admitWatchedLocked();
    void refilterWhenSettled();
    // Milliseconds, or -1 when no new filter is due.
    int untilRefiltered();
    // Once a minute, what the kernel dropped in it, if anything.
    void reportDrops();

    const AdapterStatusTree& _watched;
    int _port = 0;
    Mutex _socketLock; // held to open, close or filter the socket; the tree's changes filter it on other threads
    QvSocket _socket;
    // The addresses that the socket's filter keeps. One that has gone stays in the filter until a new one comes: it
    // only passes to the exact check here, and a machine that reports its adapters again takes each of them out and
    // puts it back.
    std::unordered_set<string> _admitted;
    long _refilterAt = 0; // on the dispatcher's clock, when a new filter is due; 0 when none is
    // The table of the watched addresses, which follows the tree at once. Without it the filter above.
    std::optional<SourceFilter> _table;
    bool _tablesRefused = false;
    SourceFilter::Drops _droppedBefore; // by the tables that were replaced
    SourceFilter::Drops _dropsReported; // by the listener's thread alone, as the two below
    long _dropsReportAt = 0;
    DatagramBatch _datagrams;
    FileDesc _stopNotice, _stopSwitch;
    std::atomic<bool> _shuttingDown = false;
    bool _started = false;
    Event _ended;
    // By sender. A flood of datagrams would trace as fast as it comes.
    RepeatedLines _unreserved{Second, RepeatedLines::Traced::Held};
    RepeatedLines _unknownStrings{Second, RepeatedLines::Traced::Held};
    RepeatedLines _unknownInterfaces{Second, RepeatedLines::Traced::Held};

    Semaphore hbStatusQueueLock; // guards the queue and its index
    std::vector<Heartbeat> hbStatusQueue;
    std::unordered_map<string, size_t> _queuedAt; // the place of each address in the queue
    Event hbStatusEvent;
};

} // namespace regmgr
