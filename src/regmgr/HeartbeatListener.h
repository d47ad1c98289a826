// Receiving heartbeat datagrams.
#pragma once

#include "stream/QvSocket.h"
#include "thread/Event.h"

namespace regmgr {

struct Heartbeat {
    string address; // of the sender: all that identifies it
    time_t arrival;
};

// Its thread only receives and queues, and takes no lock that could keep it from the socket.
class HeartbeatListener {
public:
    // False, and logged, when the port or the thread cannot be had.
    bool startHeartbeatListenThread(int port);
    // Returns when the thread has ended.
    void stop();
    // Waits for a heartbeat, and a little longer for those that come with it.
    std::vector<Heartbeat> takeBatch();

private:
    bool openDgramSocket();
    void adapterHeartbeatListen();
    bool awaitDatagram() const;
    bool receiveOne();

    int _port = 0;
    QvSocket _socket; // the thread's
    FileDesc _stopNotice, _stopSwitch;
    std::atomic<bool> _shuttingDown = false;
    bool _started = false;
    Event _ended;

    Semaphore hbStatusQueueLock;
    std::vector<Heartbeat> hbStatusQueue;
    Event hbStatusEvent;
};

} // namespace regmgr
