// Internet socket addresses.
#pragma once

#include "util/Text.h"

#include <netinet/in.h>

// IPv4 or IPv6. An IPv4 address that an IPv6 socket reports is kept as IPv4.
class Address {
public:
    Address() = default;
    Address(const sockaddr* address, socklen_t length);

    // Asks the name service. Empty when it knows no address.
    static std::vector<Address> resolve(const string& host, int port, bool withIpv6);
    static std::optional<Address> parse(const string& text, int port = 0);
    static Address any(bool ipv6, int port);
    static Address localEnd(int fd);
    static Address remoteEnd(int fd);

    int family() const { return _any.sa_family; }
    int port() const { return ntohs(_v4.sin_port); }
    Address withPort(int port) const;
    // Only root can bind such a port.
    bool hasReservedPort() const { return port() > 0 && port() < IPPORT_RESERVED; }
    const sockaddr* get() const { return &_any; }
    socklen_t length() const { return family() == AF_INET6 ? sizeof _v6 : sizeof _v4; }
    // The address alone, in network order.
    std::string_view bytes() const;
    string text() const;
    // Asks the name service, and believes a name only if that leads back to this address. Else the text.
    string hostName() const;
    bool isLoopback() const;

private:
    union {
        sockaddr_in6 _v6 = {};
        sockaddr_in _v4;
        sockaddr _any;
    };
};
