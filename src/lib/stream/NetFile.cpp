// Sending and receiving a file in blocks.
#include "stream/NetFile.h"

#include "util/Debug.h"
#include "util/Text.h"

#include <cerrno>

namespace {

// Copies a file through one stream record as blocks with their lengths, closed by a length that is
// not positive. send reads until its file gives 0 or -1 and sends that as the last length;
// receiveFile tells from it whether the sender's read failed.
constexpr int BlockSize = 64 * 1024;
constexpr int EndOfFile = 0;

} // namespace

NetFile::Outcome NetFile::send()
{
    std::vector<char> block(BlockSize);
    int length = 0;
    while ((length = static_cast<int>(_file.read(block.data(), BlockSize))) > 0) {
        if (!_stream.put(length) || !_stream.routeBytes(block.data(), length))
            return fail(StreamFailed, "send", errno);
        _bytes += length;
    }
    // Kept now, since sending the last length can change errno.
    const int readError = errno;
    if (!_stream.sendRecord(length))
        return fail(StreamFailed, "send", errno);
    return length == EndOfFile ? Done : fail(FileFailed, "read", readError);
}

NetFile::Outcome NetFile::receiveFile()
{
    std::vector<char> block(BlockSize);
    int writeError = 0;
    int length = 0;
    // Cleared so that a length above BlockSize, which sets no errno itself, can be reported as
    // EPROTO.
    errno = 0;
    do {
        if (!_stream.get(length) || length > BlockSize || (length > 0 && !_stream.routeBytes(block.data(), length)))
            return fail(StreamFailed, "receive", errno ? errno : EPROTO);
        // After a failed write the remaining blocks are still received and dropped, to bring the
        // stream to the record's end.
        if (length <= 0 || writeError)
            continue;
        if (_file.writeAll(block.data(), length))
            _bytes += length;
        else
            writeError = errno;
    } while (length > 0);

    if (!_stream.skiprecord())
        return fail(StreamFailed, "receive", errno);
    if (writeError)
        return fail(FileFailed, "write", writeError);
    return length == EndOfFile ? Done : fail(FileFailed, "receive", EIO);
}

NetFile::Outcome NetFile::fail(Outcome outcome, const char* action, int error)
{
    _explanation = formatted("%s: Cannot %s file %s. errno=%d [%s]\n", dprintf_command(), action, _name.c_str(), error,
                             errorText(error));
    errno = error;
    return outcome;
}
