// XDR values and record marking, on libtirpc.
#include "stream/NetStream.h"

#include "util/Debug.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <rpc/types.h>
#include <rpc/xdr.h>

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

NetStream::NetStream() : stream(new XDR())
{
    xdrrec_create(stream, blockSize("QV_XDR_SEND_BLOCKSIZE"), blockSize("QV_XDR_RECV_BLOCKSIZE"), this, readCallback,
                  writeCallback);
    if (!stream->x_ops) {
        delete stream;
        throw std::bad_alloc();
    }
    // A new XDR stream believes that it is at the end of a record; this reads nothing.
    xdrrec_skiprecord(stream);
    encode();
}

NetStream::~NetStream()
{
    xdr_destroy(stream);
    delete stream;
}

int NetStream::readCallback(void* self, void* buffer, int length)
{
    auto& owner = *static_cast<NetStream*>(self);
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
        const ssize_t count = static_cast<NetStream*>(self)->write(static_cast<char*>(buffer) + done, length - done);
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
    return xdr_int(stream, &value);
}

bool NetStream::route(unsigned& value)
{
    return xdr_u_int(stream, &value);
}

bool NetStream::route(long& value)
{
    return xdr_int64_t(stream, &value);
}

bool NetStream::route(unsigned long& value)
{
    return xdr_uint64_t(stream, &value);
}

bool NetStream::route(double& value)
{
    return xdr_double(stream, &value);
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
    return transfer(bytes, count) && transfer(padding, -count % BYTES_PER_XDR_UNIT);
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
    dprintfx(Debug::Streams, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", get_fd());
    return ended;
}

bool NetStream::skiprecord()
{
    dprintfx(Debug::Streams, "%s, fd = %d.\n", "bool_t NetStream::skiprecord()", get_fd());
    if (!_readSinceSkip)
        return true;
    if (!xdrrec_skiprecord(stream))
        return false;
    _readSinceSkip = false;
    return true;
}
