// Receiving datagrams in batches.
#include "stream/DatagramBatch.h"

// Lets one recvmmsg call fill fixed slots of one buffer: the constructor points each header at its
// slot and source once, which holds because the vectors are never resized, and bytes and source
// read what the last receive left.
DatagramBatch::DatagramBatch(int most, size_t longest)
    : _longest(longest), _bytes(most * longest), _sources(most), _pieces(most), _headers(most)
{
    for (int index = 0; index < most; ++index) {
        _pieces[index] = {&_bytes[index * longest], longest};
        msghdr& header = _headers[index].msg_hdr;
        header.msg_iov = &_pieces[index];
        header.msg_iovlen = 1;
        header.msg_name = &_sources[index];
    }
}

int DatagramBatch::receive(const QvSocket& socket)
{
    // The kernel overwrites this length with the actual source address's, so it is restored before
    // every call.
    for (mmsghdr& header : _headers)
        header.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
    return recvmmsg(socket.fd(), _headers.data(), _headers.size(), MSG_DONTWAIT, nullptr);
}

std::string_view DatagramBatch::bytes(int index) const
{
    return {&_bytes[index * _longest], _headers[index].msg_len};
}

Address DatagramBatch::source(int index) const
{
    return Address(reinterpret_cast<const sockaddr*>(&_sources[index]), _headers[index].msg_hdr.msg_namelen);
}
