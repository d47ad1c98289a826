// An accepted connection.
#pragma once

#include "fwork/CommandTable.h"
#include "fwork/ConnectionShares.h"
#include "fwork/RepeatedLines.h"
#include "stream/Identity.h"
#include "thread/Timer.h"
#include "util/Mutex.h"

#include <list>

// While idle it is only a registration with the dispatcher. That receives a whole record; then a thread of the pool
// runs the request. What the socket does not take of a reply at once, the dispatcher drains. It lives as long as one
// of those holds it.
class Connection final : public QvSocket, public RefCounted {
public:
    enum Kind { Tcp, Unix };

    static void adopt(QvSocket socket, Kind kind, const CommandTable& commands, int listenerTag);
    // How many the process holds.
    static int count();
    ~Connection() override;

    ssize_t read(void* buffer, size_t length) override;
    ssize_t write(const void* buffer, size_t length) override;
    int close() override;

private:
    enum class Progress { Incomplete, Complete, Ended, Waits };

    Connection(QvSocket socket, const CommandTable& commands);

    using Admit = std::function<ConnectionShares::Admission(ConnectionShares::Turn)>;
    // Takes its place, or waits for it until the patience runs out. True when it has it at once.
    bool awaitPlace(long patience, const Admit& admit);
    // A waiting connection's place is free, or its caller has gone.
    void takeTurn(bool placed);
    // Its close resets the connection, and drops what its caller sent.
    void resetOnClose() const;
    void welcome();
    // False when the connection is to end.
    bool greet();
    void awaitRecord();
    std::optional<long> silenceAllowed() const;
    void onReadable();
    Progress receive();
    Progress receiveNext();
    CallerLines heldLines() const;
    void logEnded(const char* how, const char* peer) const;
    // What the record's buffer holds once it has taken so many bytes more.
    long heldAfter(size_t more) const;
    struct Room;
    // What a part that does not fit in its room does.
    enum class Unfit { Counts, Waits, CountsToTwiceTheCap };
    // Makes the connection's part in the room, `counted`, that much. False when it waits for room, or would take the
    // room past twice its cap; a part that shrinks always fits.
    bool countPart(Room& room, long& counted, long part, Unfit unfit = Unfit::Counts);
    // Under the room's lock: true when so many bytes more of its user do not fit, and then it is in line for room.
    bool waitsForRoom(Room& room, long more);
    // It waits in line for room until its deadline.
    Progress awaitRoom(Room& room);
    std::optional<uid_t> roomKey() const;
    // Its request has been served, or has ended unserved.
    void endService();
    // Its deadline passed while it waited for room: it finds its end.
    void stopWaitingForRoom(Room& room);
    void serveRecords();
    bool serveRecord();
    bool identify(QvStream& stream);
    void limitWait(long milliseconds);
    bool keepForDraining(std::string_view bytes);
    void awaitWritable();
    void drain();
    void dropBacklog();

    const CommandTable& _commands;
    Caller _caller;
    Ref<Machine> _machine; // null until the caller has introduced itself
    string _address;       // of a caller from the network: the key of its lines until then
    int _version = ProtocolVersion;
    datum _nonce;
    ConnectionShares::Place _place;

    // Used by one thread at a time: the dispatcher's while a record arrives, then the pool's.
    string _record;
    int _recordRead = 0;
    MarkReader _marks;
    bool _replied = false;   // to the last request
    long _deadline = 0;      // of the greeting, the introduction or a user's record, on the dispatcher's clock
    long _partOfRecords = 0; // of the record, in the room of users' records: changed under its lock
    std::atomic<bool> _waitedOut = false; // its deadline passed while it waited for room
    bool _served = false;                 // its request counts among those of its user being served

    Mutex _lock; // guards the rest
    std::list<string> _backlog;
    size_t _backlogSent = 0; // of its first block
    long _undrained = 0;     // of the backlog, in the room of undrained replies: changed under its lock too
    bool _resumeWhenDrained = false;
    bool _broken = false;
    Timer _patience;
};
