// XDR values and record marking, on libtirpc.
#include "stream/NetStream.h"

#include "util/Debug.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <rpc/types.h>
#include <rpc/xdr.h>
#include <vector>

namespace {

constexpr int SmallestBlockSize = 4096;
// How much of an announced text is allocated before any of it has arrived. A multiple of XDR's unit.
constexpr unsigned ReadAheadLimit = 64 * 1024;

unsigned blockSize(const char* variable)
{
    const char* const value = secure_getenv(variable);
    return std::max(value ? atoi(value) : 0, SmallestBlockSize);
}

} // namespace

// A record stream and its two buffers, which outlive the NetStream that uses them: a daemon makes a NetStream for
// every request, and the buffers would otherwise come from the one shared heap each time, under its lock. Each thread
// keeps a few that were left between records, in the state of new ones.
struct XdrRecords {
    static constexpr size_t KeptByAThread = 8;

    XdrRecords()
    {
        xdrrec_create(&xdr, blockSize("QV_XDR_SEND_BLOCKSIZE"), blockSize("QV_XDR_RECV_BLOCKSIZE"), this,
                      NetStream::readCallback, NetStream::writeCallback);
        if (!xdr.x_ops)
            throw std::bad_alloc();
        // A new XDR stream believes that it is at the end of a record; this reads nothing.
        xdrrec_skiprecord(&xdr);
    }
    XdrRecords(const XdrRecords&) = delete;
    XdrRecords& operator=(const XdrRecords&) = delete;
    ~XdrRecords() { xdr_destroy(&xdr); }

    static XdrRecords* take(NetStream& owner)
    {
        std::vector<std::unique_ptr<XdrRecords>>* const kept = spare();
        std::unique_ptr<XdrRecords> records;
        if (kept && !kept->empty()) {
            records = std::move(kept->back());
            kept->pop_back();
        } else {
            records = std::make_unique<XdrRecords>();
        }
        records->owner = &owner;
        return records.release();
    }

    static void giveBack(XdrRecords* records, bool reusable)
    {
        std::unique_ptr<XdrRecords> held(records);
        held->owner = nullptr;
        if (std::vector<std::unique_ptr<XdrRecords>>* const kept = spare();
            kept && reusable && kept->size() < KeptByAThread)
            kept->push_back(std::move(held));
    }

    // Null once the thread has begun to end: a destructor that runs after this one's may still send a record.
    static std::vector<std::unique_ptr<XdrRecords>>* spare()
    {
        static thread_local bool ended = false;
        static thread_local struct Kept {
            std::vector<std::unique_ptr<XdrRecords>> streams;
            ~Kept() { ended = true; }
        } kept;
        return ended ? nullptr : &kept.streams;
    }

    XDR xdr{};
    NetStream* owner = nullptr;
};

NetStream::NetStream() : _records(XdrRecords::take(*this)), stream(&_records->xdr)
{
    encode();
}

NetStream::~NetStream()
{
    XdrRecords::giveBack(_records, betweenRecords());
}

bool NetStream::track(bool transferred)
{
    _failed |= !transferred;
    _unsent |= _encoding;
    return transferred;
}

int NetStream::readCallback(void* self, void* buffer, int length)
{
    auto& owner = *static_cast<XdrRecords*>(self)->owner;
    const ssize_t count = owner.read(buffer, std::min<size_t>(length, owner._marks.readable()));
    if (count <= 0)
        return -1; // given 0, libtirpc would ask again for ever
    owner._marks.consume(buffer, count);
    owner._readSinceSkip = true;
    return static_cast<int>(count);
}

int NetStream::writeCallback(void* self, void* buffer, int length)
{
    for (int done = 0; done < length;) {
        const ssize_t count =
            static_cast<XdrRecords*>(self)->owner->write(static_cast<char*>(buffer) + done, length - done);
        if (count <= 0)
            return -1;
        done += static_cast<int>(count);
    }
    return length;
}

void NetStream::encode()
{
    stream->x_op = XDR_ENCODE;
    _encoding = true;
}

void NetStream::decode()
{
    stream->x_op = XDR_DECODE;
    _encoding = false;
}

bool NetStream::route(int& value)
{
    return track(xdr_int(stream, &value));
}

bool NetStream::route(unsigned& value)
{
    return track(xdr_u_int(stream, &value));
}

bool NetStream::route(long& value)
{
    return track(xdr_int64_t(stream, &value));
}

bool NetStream::route(unsigned long& value)
{
    return track(xdr_uint64_t(stream, &value));
}

bool NetStream::route(double& value)
{
    return track(xdr_double(stream, &value));
}

bool NetStream::route(bool& value)
{
    int word = encoding() && value;
    if (!route(word))
        return false;
    if (decoding())
        value = word != 0;
    return true;
}

bool NetStream::route(string& text)
{
    if (!routeCounted(text))
        return false;
    if (decoding())
        text.resize(static_cast<int>(strlen(text.c_str())));
    return true;
}

bool NetStream::route(datum& bytes)
{
    return routeCounted(bytes._bytes);
}

bool NetStream::routeBytes(void* bytes, unsigned count)
{
    // Not xdr_opaque: that reads the padding into one buffer for all threads.
    const auto transfer = [this](void* data, unsigned length) {
        char* const first = static_cast<char*>(data);
        return length == 0 || (encoding() ? XDR_PUTBYTES(stream, first, length) : XDR_GETBYTES(stream, first, length));
    };
    char padding[BYTES_PER_XDR_UNIT] = {};
    return track(transfer(bytes, count) && transfer(padding, -count % BYTES_PER_XDR_UNIT));
}

bool NetStream::routeCounted(string& bytes)
{
    unsigned count = bytes.length();
    if (!route(count) || count >= INT_MAX)
        return false;
    if (encoding())
        return routeBytes(bytes.data(), count);

    string received;
    for (unsigned done = 0; done < count; done = received.length()) {
        const unsigned block = std::min(count - done, ReadAheadLimit);
        received.resize(static_cast<int>(done + block));
        if (!routeBytes(received.data() + done, block))
            return false;
    }
    bytes = std::move(received);
    return true;
}

bool NetStream::endofrecord(bool flush)
{
    const bool ended = xdrrec_endofrecord(stream, flush);
    _failed |= !ended;
    _unsent = !ended || !flush;
    dprintfx(Debug::Streams, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", get_fd());
    return ended;
}

bool NetStream::skiprecord()
{
    dprintfx(Debug::Streams, "%s, fd = %d.\n", "bool_t NetStream::skiprecord()", get_fd());
    if (!_readSinceSkip)
        return true;
    if (!xdrrec_skiprecord(stream))
        return !(_failed = true);
    _readSinceSkip = false;
    return true;
}
