// Internet socket addresses and the name service.
#include "stream/Address.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>

namespace {

// Turns host names, address text and socket ends into Address values, and those back into bytes,
// text or a checked host name. The getaddrinfo calls go through lookUp, where resolve, parse and
// hostName differ in family and flags; a failure there gives an empty list. The constructor stores
// a mapped IPv4 address as plain IPv4, so comparing bytes() works whichever kind of socket
// reported it.
std::vector<Address> lookUp(const string& host, int port, int family, int flags)
{
    addrinfo wanted{};
    wanted.ai_flags = flags | AI_NUMERICSERV;
    wanted.ai_family = family;
    // Without a socket type getaddrinfo lists an address once for each type, so callers would get
    // duplicates.
    wanted.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<Address> addresses;
    if (getaddrinfo(host.c_str(), string(port).c_str(), &wanted, &found) != 0)
        return addresses;
    for (const addrinfo* one = found; one; one = one->ai_next)
        addresses.emplace_back(one->ai_addr, one->ai_addrlen);
    freeaddrinfo(found);
    return addresses;
}

Address endOf(int fd, int (*ask)(int, sockaddr*, socklen_t*))
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    auto* const address = reinterpret_cast<sockaddr*>(&storage);
    return ask(fd, address, &length) == 0 ? Address(address, length) : Address();
}

} // namespace

Address::Address(const sockaddr* address, socklen_t length)
{
    memcpy(&_v6, address, std::min<size_t>(length, sizeof _v6));
    if (family() == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&_v6.sin6_addr)) {
        const sockaddr_in mapped{AF_INET, _v6.sin6_port, {_v6.sin6_addr.s6_addr32[3]}, {}};
        _v4 = mapped;
    }
}

std::vector<Address> Address::resolve(const string& host, int port, bool withIpv6)
{
    return lookUp(host, port, withIpv6 ? AF_UNSPEC : AF_INET, 0);
}

std::optional<Address> Address::parse(const string& text, int port)
{
    const std::vector<Address> found = lookUp(text, port, AF_UNSPEC, AI_NUMERICHOST);
    return found.empty() ? std::nullopt : std::optional(found.front());
}

Address Address::any(bool ipv6, int port)
{
    Address address;
    // The address bytes stay zero, which is the wildcard in both families.
    address._v6.sin6_family = ipv6 ? AF_INET6 : AF_INET;
    address._v6.sin6_port = htons(port);
    return address;
}

Address Address::withPort(int port) const
{
    Address address = *this;
    address._v6.sin6_port = htons(port); // where sin_port is
    return address;
}

Address Address::localEnd(int fd)
{
    return endOf(fd, getsockname);
}

Address Address::remoteEnd(int fd)
{
    return endOf(fd, getpeername);
}

std::string_view Address::bytes() const
{
    if (family() == AF_INET6)
        return {reinterpret_cast<const char*>(&_v6.sin6_addr), sizeof _v6.sin6_addr};
    return {reinterpret_cast<const char*>(&_v4.sin_addr), sizeof _v4.sin_addr};
}

string Address::text() const
{
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(family(), bytes().data(), text, sizeof text);
}

string Address::hostName() const
{
    char name[NI_MAXHOST];
    // NI_NAMEREQD makes a missing name a failure instead of digits. Port 0 will do below, since
    // only bytes are compared.
    if (getnameinfo(get(), length(), name, sizeof name, nullptr, 0, NI_NAMEREQD) == 0)
        for (const Address& named : lookUp(name, 0, family(), 0))
            if (named.bytes() == bytes())
                return name;
    return text();
}

bool Address::isLoopback() const
{
    if (family() == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&_v6.sin6_addr);
    return ntohl(_v4.sin_addr.s_addr) >> IN_CLASSA_NSHIFT == IN_LOOPBACKNET;
}
