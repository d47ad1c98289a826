// Making sockets, and waiting on them.
#include "stream/QvSocket.h"

#include "thread/Locks.h"
#include "util/Debug.h"
#include "util/Mutex.h"
#include "util/SharedFolder.h"
#include "util/UserId.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/filter.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <span>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int Backlog = 65535; // the kernel cuts it to its own limit

QvSocket newSocket(int family, int type)
{
    return QvSocket(FileDesc(socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)));
}

void setOption(const QvSocket& socket, int level, int option, int value)
{
    setsockopt(socket.fd(), level, option, &value, sizeof value);
}

std::optional<sockaddr_un> unixAddress(const string& path)
{
    sockaddr_un address{AF_UNIX, {}};
    if (path.length() >= static_cast<int>(sizeof address.sun_path)) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    memcpy(address.sun_path, path.c_str(), path.length());
    return address;
}

QvSocket keepIf(bool succeeded, QvSocket& socket)
{
    return succeeded ? std::move(socket) : QvSocket();
}

// A socket filter sees a datagram from its UDP header on, whose first two bytes are the source port, and its IP header
// at SKF_NET_OFF; a load past the end drops it. Any user may attach one to her own socket, and what it drops takes
// neither room in the socket's buffer nor time of the reading thread.
constexpr sock_filter Keep = BPF_STMT(BPF_RET | BPF_K, UINT32_MAX); // the whole datagram
constexpr sock_filter Drop = BPF_STMT(BPF_RET | BPF_K, 0);

bool attach(const QvSocket& socket, std::span<sock_filter> program)
{
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return setsockopt(socket.fd(), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
}

constexpr uint32_t UdpHeader = 8;

// A check that drops what comes from no reserved port, or does not begin so, and lets the rest go on to the
// instructions that follow it. The beginning is compared in big-endian pieces, as the filter loads them; a datagram
// that is shorter fails its load.
std::vector<sock_filter> fromReservedPorts(std::string_view beginning)
{
    std::vector<sock_filter> program{BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 0)}; // the source port
    std::vector<std::pair<size_t, bool>> tests; // where, and whether it drops when it holds
    const auto test = [&](uint16_t comparison, uint32_t value, bool dropsWhenItHolds) {
        tests.emplace_back(program.size(), dropsWhenItHolds);
        program.push_back(BPF_JUMP(BPF_JMP | comparison | BPF_K, value, 0, 0));
    };
    test(BPF_JEQ, 0, true);
    test(BPF_JGE, IPPORT_RESERVED, true);
    for (size_t at = 0; at < beginning.size();) {
        const size_t left = beginning.size() - at, piece = left >= 4 ? 4 : left >= 2 ? 2 : 1;
        uint32_t value = 0;
        for (size_t index = 0; index < piece; ++index)
            value = value << 8 | static_cast<uint8_t>(beginning[at + index]);
        const uint16_t size = piece == 4 ? BPF_W : piece == 2 ? BPF_H : BPF_B;
        program.push_back(BPF_STMT(BPF_LD | size | BPF_ABS, UdpHeader + static_cast<uint32_t>(at)));
        test(BPF_JEQ, value, false);
        at += piece;
    }
    program.push_back(BPF_STMT(BPF_JMP | BPF_JA, 1));
    const size_t dropped = program.size();
    program.push_back(Drop);
    for (const auto& [at, dropsWhenItHolds] : tests)
        (dropsWhenItHolds ? program[at].jt : program[at].jf) = static_cast<uint8_t>(dropped - at - 1);
    return program;
}

// The source address in 32 bits, as the filter below folds it: IPv4 as it is, of IPv6 the exclusive or of its words.
uint32_t folded(const Address& address)
{
    uint32_t fold = 0;
    const std::string_view bytes = address.bytes();
    for (size_t word = 0; word < bytes.size(); word += sizeof fold) {
        uint32_t part = 0;
        memcpy(&part, bytes.data() + word, sizeof part);
        fold ^= ntohl(part);
    }
    return fold;
}

constexpr uint32_t inIpHeader(int offset)
{
    return static_cast<uint32_t>(SKF_NET_OFF + offset);
}

// An IPv6 socket takes IPv4 datagrams too: the version says where the source is.
enum { IfIpv4 = 2, Ipv4Source, ToFolds, Ipv6Source, Folds = Ipv6Source + 10 };
constexpr sock_filter FoldSource[] = {
    BPF_STMT(BPF_LD | BPF_B | BPF_ABS, inIpHeader(0)), // version and header length
    BPF_STMT(BPF_ALU | BPF_RSH | BPF_K, 4),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 4, 0, Ipv6Source - IfIpv4 - 1),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, inIpHeader(12)),
    BPF_STMT(BPF_JMP | BPF_JA, Folds - ToFolds - 1),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, inIpHeader(8)), // word by word
    BPF_STMT(BPF_MISC | BPF_TAX, 0),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, inIpHeader(12)),
    BPF_STMT(BPF_ALU | BPF_XOR | BPF_X, 0),
    BPF_STMT(BPF_MISC | BPF_TAX, 0),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, inIpHeader(16)),
    BPF_STMT(BPF_ALU | BPF_XOR | BPF_X, 0),
    BPF_STMT(BPF_MISC | BPF_TAX, 0),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, inIpHeader(20)),
    BPF_STMT(BPF_ALU | BPF_XOR | BPF_X, 0),
};
static_assert(std::size(FoldSource) == Folds);

// The folds are compared one after the other, in runs that end in their own Keep, since a jump reaches 255 ahead.
std::vector<sock_filter> keepingFolds(std::string_view beginning, const std::vector<uint32_t>& folds)
{
    constexpr size_t Run = 255;
    std::vector<sock_filter> program = fromReservedPorts(beginning);
    program.insert(program.end(), std::begin(FoldSource), std::end(FoldSource));
    for (size_t first = 0; first < folds.size(); first += Run) {
        const size_t length = std::min(Run, folds.size() - first);
        for (size_t index = 0; index < length; ++index)
            program.push_back(
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, folds[first + index], static_cast<uint8_t>(length - index), 0));
        program.push_back(BPF_STMT(BPF_JMP | BPF_JA, 1));
        program.push_back(Keep);
    }
    program.push_back(Drop);
    return program;
}

// From that local port, or from one that the kernel picks for 0.
QvSocket connectFrom(const Address& to, int port)
{
    QvSocket socket = newSocket(to.family(), SOCK_STREAM);
    setOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
    if (port) {
        // Connections to other destinations may share the port, and one that ended may still wait out its end there.
        setOption(socket, SOL_SOCKET, SO_REUSEADDR, 1);
        const Address from = Address::any(to.family() == AF_INET6, port);
        if (bind(socket.fd(), from.get(), from.length()) != 0)
            return {};
    }
    return keepIf(connect(socket.fd(), to.get(), to.length()) == 0 || errno == EINPROGRESS, socket);
}

// A message with room for one descriptor.
struct DescriptorMessage {
    DescriptorMessage(void* bytes, size_t length) : data{bytes, length}
    {
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = CMSG_LEN(sizeof(int));
    }

    iovec data;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
};

} // namespace

CallingUser::CallingUser() : _effective(geteuid())
{
    if (getuid() == RootUid)
        EffectiveUser::setEuid(RootUid);
}

CallingUser::~CallingUser()
{
    const int savedErrno = errno;
    EffectiveUser::setEuid(_effective);
    errno = savedErrno;
}

QvSocket QvSocket::listenTcp(bool ipv6, int port)
{
    const Address address = Address::any(ipv6, port);
    QvSocket socket = newSocket(address.family(), SOCK_STREAM);
    setOption(socket, SOL_SOCKET, SO_REUSEADDR, 1);
    // Accepted connections inherit these.
    setOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
    return keepIf(bind(socket.fd(), address.get(), address.length()) == 0 && listen(socket.fd(), Backlog) == 0, socket);
}

QvSocket QvSocket::bindUdp(const Address& address, Senders senders)
{
    QvSocket socket = newSocket(address.family(), SOCK_DGRAM);
    // Before the bind, so that nothing unfiltered is ever queued.
    if (socket && senders == Senders::ReservedPorts && !socket.admitReserved({}))
        dprintfx(Debug::Always, "Datagrams from every port reach port %d: the kernel refused their filter: %s\n",
                 address.port(), errorText(errno));
    return keepIf(bind(socket.fd(), address.get(), address.length()) == 0, socket);
}

QvSocket QvSocket::bindReservedUdp(const Address& address)
{
    constexpr int LowestTried = IPPORT_RESERVED / 2;
    const CallingUser caller;
    QvSocket socket = newSocket(address.family(), SOCK_DGRAM);
    for (int port = IPPORT_RESERVED - 1; socket && port >= LowestTried; --port) {
        const Address at = address.withPort(port);
        if (bind(socket.fd(), at.get(), at.length()) == 0)
            return socket;
        if (errno != EADDRINUSE)
            break;
    }
    return {};
}

bool QvSocket::admitReserved(std::string_view beginning) const
{
    std::vector<sock_filter> program = fromReservedPorts(beginning);
    program.push_back(Keep);
    return attach(*this, program);
}

bool QvSocket::admitOnly(const std::vector<Address>& sources, std::string_view beginning) const
{
    std::vector<uint32_t> folds;
    for (const Address& source : sources)
        folds.push_back(folded(source));
    std::ranges::sort(folds);
    folds.erase(std::ranges::unique(folds).begin(), folds.end());
    std::vector<sock_filter> program = keepingFolds(beginning, folds);
    if (program.size() <= BPF_MAXINSNS && attach(*this, program))
        return true;
    admitReserved(beginning);
    return false;
}

void QvSocket::enlargeReceiveBuffer(int bytes) const
{
    const CallingUser root; // who alone may pass the system's limit
    if (setsockopt(fd(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(fd(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// Nobody can connect before the socket listens, which it does once its file has its mode and owner.
QvSocket QvSocket::listenUnix(const string& path, mode_t mode, const Claimant& claimant)
{
    QvSocket socket;
    const auto make = [&](const string& name) {
        const std::optional<sockaddr_un> address = unixAddress(name);
        socket = newSocket(AF_UNIX, SOCK_STREAM);
        if (!address || !socket ||
            bind(socket.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
            if (errno == EADDRINUSE)
                errno = EEXIST; // as for any other entry that has the name
            return false;
        }
        const bool ready = fchmodat(AT_FDCWD, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0 &&
                           (claimant.owner == geteuid() || lchown(name.c_str(), claimant.owner, claimant.group) == 0) &&
                           listen(socket.fd(), Backlog) == 0;
        if (ready)
            return true;
        const int error = errno;
        unlink(name.c_str());
        errno = error;
        return false;
    };
    return claimName(path, "socket", claimant, make, {}, Temporary::Short) == Claim::Made ? std::move(socket)
                                                                                          : QvSocket();
}

// Root's connections come from a reserved port, so that the listener knows before the caller has said a word that no
// user made it. Where none is free for that destination, or none may be bound, the kernel picks one, as for anybody.
QvSocket QvSocket::beginConnect(const Address& address)
{
    const CallingUser caller;
    // The kernel names the user of a connection that stays on this machine.
    if (getuid() == RootUid && !address.isLoopback()) {
        constexpr int Lowest = IPPORT_RESERVED / 2, Count = IPPORT_RESERVED - Lowest;
        // A port may be in use for that destination: from a random one on, a few that lie apart are tried.
        constexpr int Tries = 32;
        unsigned first = 0;
        if (getrandom(&first, sizeof first, 0) != sizeof first)
            first = static_cast<unsigned>(getpid());
        for (unsigned tried = 0; tried < Tries; ++tried) {
            QvSocket socket = connectFrom(address, Lowest + static_cast<int>((first + tried * 97) % Count));
            if (socket)
                return socket;
            if (errno != EADDRINUSE && errno != EADDRNOTAVAIL)
                break;
        }
    }
    return connectFrom(address, 0);
}

QvSocket QvSocket::connectUnix(const string& path)
{
    const std::optional<sockaddr_un> address = unixAddress(path);
    if (!address)
        return {};
    const CallingUser caller;
    QvSocket socket = newSocket(AF_UNIX, SOCK_STREAM);
    return keepIf(connect(socket.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0, socket);
}

// One socket for each family, kept for the process: the reserved ports are few.
bool QvSocket::sendDatagram(const Address& address, std::string_view bytes)
{
    static Mutex lock;
    static QvSocket sockets[2]; // IPv4, IPv6
    const bool ipv6 = address.family() == AF_INET6;
    const MutexLock hold(lock);
    QvSocket& socket = sockets[ipv6];
    if (!socket)
        socket = bindReservedUdp(Address::any(ipv6, 0));
    return socket && sendto(socket.fd(), bytes.data(), bytes.size(), 0, address.get(), address.length()) >= 0;
}

QvSocket QvSocket::accept() const
{
    return QvSocket(FileDesc(accept4(fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)));
}

bool QvSocket::await(short events) const
{
    const BlockingScope waiting;
    pollfd watched{fd(), events, 0};
    const int ready = TEMP_FAILURE_RETRY(poll(&watched, 1, static_cast<int>(timeout_interval)));
    if (ready == 0)
        errno = ETIMEDOUT;
    return ready > 0;
}

ssize_t QvSocket::read(void* buffer, size_t length)
{
    ssize_t count = 0;
    while ((count = recv(fd(), buffer, length, MSG_DONTWAIT)) < 0 && errno == EAGAIN && await(POLLIN)) {
    }
    bytesRead += std::max(count, ssize_t{0});
    return count;
}

ssize_t QvSocket::write(const void* buffer, size_t length)
{
    ssize_t count = 0;
    while ((count = send(fd(), buffer, length, MSG_DONTWAIT | MSG_NOSIGNAL)) < 0 && errno == EAGAIN && await(POLLOUT)) {
    }
    return count;
}

bool QvSocket::peerHasClosed() const
{
    pollfd watched{fd(), POLLRDHUP, 0};
    return poll(&watched, 1, 0) != 0;
}

void QvSocket::makeBlocking() const
{
    fcntl(fd(), F_SETFL, fcntl(fd(), F_GETFL) & ~O_NONBLOCK);
}

bool QvSocket::sendDescriptor(int passed, std::string_view bytes) const
{
    DescriptorMessage message(const_cast<char*>(bytes.data()), bytes.size());
    cmsghdr* const rights = CMSG_FIRSTHDR(&message.header);
    *rights = {.cmsg_len = CMSG_LEN(sizeof passed), .cmsg_level = SOL_SOCKET, .cmsg_type = SCM_RIGHTS};
    memcpy(CMSG_DATA(rights), &passed, sizeof passed);
    return await(POLLOUT) && sendmsg(fd(), &message.header, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

FileDesc QvSocket::receiveDescriptor(void* bytes, size_t length, ssize_t& received, bool& dropped) const
{
    DescriptorMessage message(bytes, length);
    received = await(POLLIN) ? recvmsg(fd(), &message.header, MSG_CMSG_CLOEXEC) : -1;
    const cmsghdr* const rights = received < 0 ? nullptr : CMSG_FIRSTHDR(&message.header);
    int passed = -1;
    if (rights && rights->cmsg_type == SCM_RIGHTS && rights->cmsg_len == CMSG_LEN(sizeof passed))
        memcpy(&passed, CMSG_DATA(rights), sizeof passed);
    // Control data cut short and no descriptor: one came, and the kernel could not install it.
    dropped = passed < 0 && received >= 0 && (message.header.msg_flags & MSG_CTRUNC);
    return FileDesc(passed);
}
