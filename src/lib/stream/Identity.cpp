// Who is calling: the kernel says on one machine, MUNGE across machines.
#include "stream/Identity.h"

#include "thread/Locks.h"
#include "util/Debug.h"

#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <memory>
#include <munge.h>
#include <netinet/tcp.h>
#include <sys/random.h>
#include <sys/socket.h>

namespace {

// Finds the user at the other end of a connection by asking the kernel about a Unix socket, by
// looking up the peer's TCP socket in the kernel's table, or by checking a MUNGE credential. For
// the last, the listener's nonce goes into a text that seal has MUNGE encode and that verify
// builds again and compares. Both ends must therefore agree on the nonce, the called address and
// the machine name. An empty result means that the user is unknown.
constexpr size_t NonceSize = 16;

using Allocated = std::unique_ptr<char, decltype(&free)>;

string sealedText(const datum& nonce, const Address& called, const string& machine)
{
    return string(nonce.dptr(), nonce.dsize()) + called.text() + ' ' + called.port() + ' ' + machine;
}

} // namespace

std::optional<uid_t> unixPeerUser(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 ? std::optional(peer.uid) : std::nullopt;
}

bool staysOnThisMachine(int fd)
{
    const Address remote = Address::remoteEnd(fd);
    // A connection to the machine's own outside address is local too: both ends then show the same
    // address, such as 10.0.0.5.
    return remote.isLoopback() || remote.bytes() == Address::localEnd(fd).bytes();
}

namespace {

// The kernel's socket table, asked one question at a time. Each thread keeps its own: a daemon asks for every caller.
class SocketTable {
public:
    template <typename Question, typename Answer>
    bool ask(Question& question, Answer& answer)
    {
        if (!_kernel)
            _kernel = FileDesc(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
        question.header.nlmsg_seq = ++_sequence;
        if (!_kernel.writeAll(&question, sizeof question))
            return forget();
        // An answer to an earlier question that was given up comes first.
        for (;;) {
            const ssize_t length = _kernel.read(&answer, sizeof answer);
            if (length < ssize_t(sizeof(nlmsghdr)))
                return forget();
            // Replies with an older number are dropped and the loop reads on. A matching one of
            // another size, such as netlink's shorter error message, counts as no answer.
            if (answer.header.nlmsg_seq == _sequence)
                return length == sizeof answer;
        }
    }

private:
    bool forget()
    {
        // Without a descriptor the next ask opens a new socket, so one failure does not spoil
        // later questions.
        _kernel = FileDesc();
        return false;
    }

    FileDesc _kernel;
    unsigned _sequence = 0;
};

} // namespace

std::optional<uid_t> localTcpPeerUser(int fd)
{
    const Address mine = Address::localEnd(fd);
    const Address peer = Address::remoteEnd(fd);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } question{};
    question.header = {sizeof question, SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST, 0, 0};
    question.request.sdiag_family = peer.family();
    question.request.sdiag_protocol = IPPROTO_TCP;
    question.request.idiag_states = ~0U;
    inet_diag_sockid& id = question.request.id;
    // The question describes the peer's own socket, so the peer is the source and this end the
    // destination. For a caller on port 40000 connected to port 5000 here, it asks for 40000 to
    // 5000; the other way round the answer would be this process's own user.
    id.idiag_sport = htons(peer.port());
    id.idiag_dport = htons(mine.port());
    peer.bytes().copy(reinterpret_cast<char*>(id.idiag_src), sizeof id.idiag_src);
    mine.bytes().copy(reinterpret_cast<char*>(id.idiag_dst), sizeof id.idiag_dst);
    id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    struct {
        nlmsghdr header;
        inet_diag_msg socket;
    } answer{};
    static thread_local SocketTable table;
    if (!table.ask(question, answer))
        return std::nullopt;
    // A socket that is closed has no inode, and reads as root's.
    const bool established = answer.header.nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                             answer.socket.idiag_state == TCP_ESTABLISHED && answer.socket.idiag_inode != 0;
    return established ? std::optional(answer.socket.idiag_uid) : std::nullopt;
}

datum Greeting::newNonce()
{
    char bytes[NonceSize];
    // Ends the process rather than return a nonce that is not wholly random.
    if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes)
        abort();
    return {bytes, sizeof bytes};
}

// `machine` must be set before this call, because it is part of the sealed text.
void Introduction::seal(const datum& nonce, const Address& called)
{
    const string text = sealedText(nonce, called, machine);
    const BlockingScope waiting;
    const CallingUser caller;
    char* sealed = nullptr;
    const munge_err_t result = munge_encode(&sealed, nullptr, text.c_str(), text.length());
    credential = Allocated(sealed, free).get();
    if (result != EMUNGE_SUCCESS)
        dprintfx(Debug::Always, "Cannot get a credential for calling %s: %s.\n", called.text().c_str(),
                 munge_strerror(result));
}

std::optional<uid_t> Introduction::verify(const datum& nonce, const Address& called, const char*& refusal) const
{
    if (credential.empty())
        return std::nullopt;
    void* payload = nullptr;
    int length = 0;
    uid_t uid = 0;
    const munge_err_t result = munge_decode(credential.c_str(), nullptr, &payload, &length, &uid, nullptr);
    // Takes ownership before the result is examined, since munge_decode can hand over a payload
    // along with some errors, such as an expired credential.
    const Allocated text(static_cast<char*>(payload), free);
    // The payload is compared by its length, as the nonce may contain zero bytes.
    if (result == EMUNGE_SUCCESS && sealedText(nonce, called, machine) == std::string_view(text.get(), length))
        return uid;
    refusal = result == EMUNGE_SUCCESS ? "it was made for another connection" : munge_strerror(result);
    return std::nullopt;
}
