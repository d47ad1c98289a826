// The bytes underneath a record stream.
#include "stream/NetRecordStream.h"

#include "util/FileDesc.h"

#include <algorithm>
#include <cstring>

// Carries a record stream's bytes over a memory buffer when a source or sink is set, and otherwise
// over the borrowed descriptor, where reads and writes give -1 once close has let go of it.
void NetRecordStream::close()
{
    if (FileDesc* const closed = std::exchange(_connection, nullptr))
        closed->close();
}

int NetRecordStream::get_fd() const
{
    return _connection ? _connection->fd() : -1;
}

ssize_t NetRecordStream::read(void* buffer, size_t length)
{
    if (!_source)
        return _connection ? _connection->read(buffer, length) : -1;
    // With 10 bytes in the buffer and 8 already read, a request for 4 gets 2 and the next gets 0,
    // the end.
    const size_t count = std::min(length, _source->dsize() - _position);
    memcpy(buffer, _source->dptr() + _position, count);
    _position += count;
    return static_cast<ssize_t>(count);
}

ssize_t NetRecordStream::write(const void* buffer, size_t length)
{
    if (!_sink)
        return _connection ? _connection->write(buffer, length) : -1;
    _sink->append(buffer, length);
    return static_cast<ssize_t>(length);
}
