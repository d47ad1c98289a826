// Finding out which user is at the other end of a connection, and the greeting that opens one.
#pragma once

#include "stream/QvSocket.h"
#include "stream/QvStream.h"

// The user who made the other end of a Unix socket.
std::optional<uid_t> unixPeerUser(int fd);
// The same for a TCP connection from this machine. Nothing for one from elsewhere, or whose other end is closed.
std::optional<uid_t> localTcpPeerUser(int fd);
bool staysOnThisMachine(int fd);

// The listener's first record on TCP.
struct Greeting {
    int version = ProtocolVersion;
    datum nonce;

    static datum newNonce();
    bool route(QvStream& stream) { return stream.routeAll(version, nonce); }
};

// The caller's first record on TCP.
struct Introduction {
    int version = ProtocolVersion;
    string machine;
    string credential; // empty on the listener's own machine, and when the caller can get none

    // Both bind the credential to this connection: to the nonce, the address called and the machine named.
    void seal(const datum& nonce, const Address& called);
    // Nothing when it cannot: then, when there was a credential, `refusal` says why, in one of a few texts that live as
    // long as the program. A caller can repeat it at will, so the connection logs it.
    std::optional<uid_t> verify(const datum& nonce, const Address& called, const char*& refusal) const;
    bool route(QvStream& stream) { return stream.routeAll(version, machine, credential); }
};
