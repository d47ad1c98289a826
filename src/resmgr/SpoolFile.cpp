// Opening, locking, reading and rewriting a spool file.
#include "resmgr/SpoolFile.h"

#include "fwork/TransAction.h"
#include "thread/Timer.h"
#include "util/Files.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace resmgr {

namespace {

// Written at the head of the record by save(). load() reads it to get past it and compares it with
// nothing.
constexpr int FormatVersion = 238;
constexpr mode_t FileMode = 0660;
constexpr int LockAttempts = 5;

// Claims the space first, where the file system can, so that a full disk does not leave half a record over the old one.
bool overwrite(int fd, const datum& record)
{
    // posix_fallocate() returns its error and leaves errno alone, so the result is put there for
    // save() to report. The two errors let through below can come from a file system that cannot
    // reserve space, and the write is then tried all the same.
    errno = posix_fallocate(fd, 0, record.dsize());
    // The write starts at offset 0, wherever the file position is. A record of 300 bytes over a
    // file of 500 leaves bytes 300 to 499 as they were. Success needs the full length written and
    // then a good fsync().
    return (errno == 0 || errno == EOPNOTSUPP || errno == EINVAL) &&
           pwrite(fd, record.dptr(), record.dsize(), 0) == record.dsize() && fsync(fd) == 0;
}

} // namespace

// A file that cannot be opened or locked leaves _file closed, and the bool operator then answers
// false. Ask it before load() or save(), which use the descriptor unchecked.
SpoolFile::SpoolFile(const Kind& kind, const string& directory)
    : _kind(kind), _path(directory + '/' + kind.filename), _file(openPlainFile(_path, O_RDWR))
{
    const bool isNew = !_file;
    // The umask can take bits away from the mode given at creation, so fchmod() sets them again.
    if (isNew && (_file = openPlainFile(_path, O_RDWR | O_CREAT, FileMode)))
        fchmod(_file.fd(), FileMode);
    if (!_file) {
        // Kept at once, because the first log call could change errno.
        const int error = errno;
        dprintfx(Debug::Always, "Error opening file %s\n", _path.c_str());
        dprintfx(Debug::Always, "%s::openFile() reason: %s\n", kind.manager, errorText(error));
    } else if (!acquireLock()) {
        _file.close();
    } else if (isNew && lseek(_file.fd(), 0, SEEK_END) == 0) { // unless another process has been quicker
        dprintfx(Debug::Progress, "%s", kind.newFileLine);
        ContextList<Context> none;
        none.notOwner();
        none.donotLocate();
        save(none);
    }
}

SpoolFile::~SpoolFile()
{
    if (!_file)
        return;
    if (setLock(F_UNLCK))
        dprintfx(Debug::Progress, "%s::closeFile() LOCK: Released lock on %s\n", _kind.manager, _path.c_str());
    else
        dprintfx(Debug::Always, "%s::closeFile() LOCK: ERROR unlocking %s, reason: %s\n", _kind.manager, _path.c_str(),
                 errorText(errno));
}

// F_SETLK does not wait: a lock held by another process makes it fail at once, hence the loop in
// acquireLock(). The zeroed start and length cover the whole file, however far it grows.
bool SpoolFile::setLock(short type)
{
    struct flock wholeFile = {};
    wholeFile.l_type = type;
    wholeFile.l_whence = SEEK_SET;
    return fcntl(_file.fd(), F_SETLK, &wholeFile) == 0;
}

// Sleeps after a failed attempt, the last one included, so it gives up after about five times
// Second.
bool SpoolFile::acquireLock()
{
    const char* const manager = _kind.manager;
    const char* const path = _path.c_str();
    for (int attempt = 1; attempt <= LockAttempts; ++attempt) {
        dprintfx(Debug::Progress, "%s::openFile() LOCK: Attempting to lock %s\n", manager, path);
        if (setLock(F_WRLCK)) {
            dprintfx(Debug::Progress, "%s::openFile() LOCK: Acquired lock on %s\n", manager, path);
            return true;
        }
        dprintfx(Debug::Progress, "%s::openFile() LOCK: Attempt %d out of %d to lock %s did not succeed\n", manager,
                 attempt, LockAttempts, path);
        Thread::sleep(Second);
    }
    dprintfx(Debug::Progress, "%s::openFile() LOCK: Failed to acquire a lock on %s after %i attempts\n", manager, path,
             LockAttempts);
    dprintfx(Debug::Progress, "%s::openFile() LOCK: Make sure %s is not already locked by some other process\n",
             manager, path);
    return false;
}

void SpoolFile::load(ContextListBase& list)
{
    dprintfx(Debug::Progress, "Loading %s.\n", _kind.contents);
    lseek(_file.fd(), 0, SEEK_SET);
    QvStream stream(_file);
    int anyVersion = 0;
    const bool hasVersion = stream.get(anyVersion);
    if (!hasVersion || !list.routeFastPath(stream))
        logRoutingFailure("doLoad", !hasVersion);
}

bool SpoolFile::save(ContextListBase& list)
{
    dprintfx(Debug::Progress, "Saving %s.\n", _kind.contents);
    datum record;
    QvStream stream(record);
    const bool hasVersion = stream.put(FormatVersion);
    // The record is complete in memory before the file is touched, so a list that cannot be
    // encoded leaves the old contents in place.
    if (!hasVersion || !list.routeFastPath(stream) || !stream.endofrecord()) {
        logRoutingFailure("doSave", !hasVersion);
        return false;
    }
    return overwrite(_file.fd(), record) || failure("Error writing file %s: %s\n", _path.c_str(), errorText(errno));
}

void SpoolFile::logRoutingFailure(const char* operation, bool ofVersion) const
{
    if (ofVersion)
        dprintfx(Debug::Always, "%s::%s%s() ERROR routing version\n", _kind.manager, operation, _kind.listName);
    dprintfx(Debug::Always, "%s::%s%s() ERROR routing registrations\n", _kind.manager, operation, _kind.listName);
}

} // namespace resmgr
