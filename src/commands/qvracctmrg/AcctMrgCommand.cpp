// The history request, and the global history file.
#include "commands/qvracctmrg/AcctMrgCommand.h"

#include "api/AdminCommand.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qvracctmrg {

namespace {

// What a reply gives in place of a size.
constexpr long MissingFile = -1;
constexpr long CallerRefused = -2;

constexpr mode_t HistoryMode = 0644;

string buildFileName(const string& directory, bool reservation)
{
    return directory + (reservation ? "/reservation_globalhist." : "/globalhist.") +
           formatTime(time(nullptr), "%Y%m%d%H%M");
}

// Some file systems do not tell their size.
bool hasRoom(const FileDesc& file, long bytes)
{
    struct statvfs space {};
    return fstatvfs(file.fd(), &space) != 0 || space.f_blocks == 0 || bytes / space.f_frsize <= space.f_bfree;
}

// Another user's file would let its owner change the history, and a second name would hand it to another file.
bool isOwnFile(const FileDesc& file)
{
    struct stat status {};
    return fstat(file.fd(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
           status.st_nlink == 1;
}

} // namespace

AcctMrgCommand::AcctMrgCommand(const string& directory, bool reservation)
    : historyFile(buildFileName(directory, reservation)), _reservation(reservation)
{}

AcctMrgCommand::Outcome AcctMrgCommand::sendTransaction(const string& host)
{
    bytesXfer = 0;
    Channel channel = connectPatiently(Destination::schedd(host));
    Outcome outcome = channel ? NotSent : NotConnected;
    channel.call(AcctMrgCmd, [&](QvStream& stream) {
        outcome = converse(stream);
        return outcome == Transferred || outcome == EmptyHistory || outcome == NoHistory;
    });
    channel.finish();
    return outcome;
}

AcctMrgCommand::Outcome AcctMrgCommand::converse(QvStream& stream)
{
    long size = 0;
    if (!stream.sendRecord(_reservation) || !stream.get(size))
        return NotSent;
    if (size > 0)
        return append(stream, size);
    stream.skiprecord();
    if (size == 0)
        return EmptyHistory;
    if (size == MissingFile)
        return NoHistory;
    return size == CallerRefused ? NotPermitted : NotReceived;
}

AcctMrgCommand::Outcome AcctMrgCommand::append(QvStream& stream, long size)
{
    // Opening does not wait for the reader of a pipe: the folder may be one where others can put anything.
    FileDesc file =
        FileDesc::open(historyFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK, HistoryMode);
    if (file ? !isOwnFile(file) : errno == ENXIO || errno == ELOOP) {
        dprintfx(Debug::Error,
                 "%s: %s is not a regular file of your own with a single name; no history is added to it.\n",
                 dprintf_command(), historyFile.c_str());
        return NotReceived;
    }
    const off_t earlierLength = file ? lseek(file.fd(), 0, SEEK_END) : -1;
    if (earlierLength < 0)
        return failedToWrite();
    const Outcome outcome = hasRoom(file, size) ? receiveInto(file, stream, size) : NoSpace;
    if (outcome == Transferred)
        return outcome;
    const int undone = earlierLength == 0 ? unlink(historyFile.c_str()) : ftruncate(file.fd(), earlierLength);
    return undone == 0 ? outcome : failedToWrite();
}

// The history may have grown since its size was taken.
AcctMrgCommand::Outcome AcctMrgCommand::receiveInto(FileDesc& file, QvStream& stream, long size)
{
    datum block;
    do {
        if (!stream.get(block))
            return NotReceived;
        if (!file.writeAll(block.dptr(), block.dsize()))
            return failedToWrite();
        bytesXfer += block.dsize();
    } while (!block.empty());
    int readStatus = 0;
    if (!stream.receiveRecord(readStatus) || readStatus != 0 || bytesXfer < size)
        return NotReceived;
    return fdatasync(file.fd()) == 0 ? Transferred : failedToWrite();
}

AcctMrgCommand::Outcome AcctMrgCommand::failedToWrite() const
{
    if (errno == ENOSPC || errno == EDQUOT)
        return NoSpace;
    dprintfx(Debug::Error, "%s: Cannot write %s: %s.\n", dprintf_command(), historyFile.c_str(), errorText(errno));
    return NotReceived;
}

} // namespace qvracctmrg
