// Sockets whose reads and writes have a time-out.
#pragma once

#include "stream/Address.h"
#include "util/FileDesc.h"
#include "util/SharedFolder.h"

// The descriptor never blocks; read and write wait for it, as a thread waits for any peer. Failures leave errno.
// A program whose real user is root makes its connections as root, whatever its effective user.
class QvSocket : public FileDesc {
public:
    static constexpr long DefaultTimeout = 60'000;
    static constexpr long ConnectTimeout = 5'000;
    static constexpr long NoTimeout = -1;

    // Whose datagrams a datagram socket takes.
    enum class Senders { Any, ReservedPorts };

    QvSocket() = default;
    explicit QvSocket(FileDesc descriptor) : FileDesc(std::move(descriptor)) {}

    // Port 0 takes any free one.
    static QvSocket listenTcp(bool ipv6, int port);
    // With ReservedPorts the kernel drops every datagram from a port that Address::hasReservedPort refuses, before it
    // takes room in the socket's buffer. Where the kernel refuses that filter, which is logged, all come through.
    static QvSocket bindUdp(const Address& address, Senders senders = Senders::Any);
    // On the highest reserved port that is free at that address, whose port is ignored, so that the receiver may
    // believe that a daemon sent what comes from it. Empty when none is free, or when this process may not bind one.
    static QvSocket bindReservedUdp(const Address& address);
    // In a folder where other users may create entries (see claimName). The socket's file is the claimant's.
    static QvSocket listenUnix(const string& path, mode_t mode, const Claimant& claimant);
    // The connection is under way; a failure shows at the first read.
    static QvSocket beginConnect(const Address& address);
    static QvSocket connectUnix(const string& path);
    // From a reserved port, which only root can bind, so that the receiver may believe that a daemon sent it. False
    // when no such port can be had.
    static bool sendDatagram(const Address& address, std::string_view bytes);

    QvSocket accept() const;
    ssize_t read(void* buffer, size_t length) override;
    ssize_t write(const void* buffer, size_t length) override;
    // False, with ETIMEDOUT, when the descriptor does not become ready for these poll events.
    bool await(short events) const;
    bool peerHasClosed() const;
    // For a descriptor that is handed to a program that knows nothing of this class.
    void makeBlocking() const;
    // The kernel drops every datagram from a port that Address::hasReservedPort refuses, or that does not begin with
    // `beginning`, before it takes room in the buffer, in place of whatever filter the socket had. False, and every
    // datagram gets through, where the kernel refuses the filter.
    bool admitReserved(std::string_view beginning) const;
    // As admitReserved, and also every datagram from any other address. Some of those get through, so the reader
    // still looks at each source. False, and the filter of admitReserved is attached if it can be, where the kernel
    // refuses the filter or the sources are too many for one: about 4,000. A SourceFilter holds any number.
    bool admitOnly(const std::vector<Address>& sources, std::string_view beginning) const;
    // Past the system's limit when the process may act as root.
    void enlargeReceiveBuffer(int bytes) const;

    // One descriptor beside a few bytes, over a Unix socket. `dropped` tells of a descriptor that came and could not be
    // taken, as when no descriptor slot is free.
    bool sendDescriptor(int passed, std::string_view bytes) const;
    FileDesc receiveDescriptor(void* bytes, size_t length, ssize_t& received, bool& dropped) const;

    long timeout_interval = DefaultTimeout; // milliseconds
    long bytesRead = 0;                     // by read, all told
};

// Acts as root, if root is the real user, until the scope ends.
class CallingUser {
public:
    CallingUser();
    CallingUser(const CallingUser&) = delete;
    ~CallingUser();

private:
    uid_t _effective;
};
