// System calls on an owned file descriptor.
#include "util/FileDesc.h"

#include <cerrno>
#include <unistd.h>

// Performs system calls on a descriptor with a single owner. Ownership moves through detach, which
// leaves -1 behind; move assignment gives the old number to a temporary that closes it. readAll
// and writeAll go through the virtual read and write, so overrides in derived classes serve them
// too.
FileDesc& FileDesc::operator=(FileDesc&& other) noexcept
{
    if (this != &other) {
        const FileDesc previous(_fd);
        _fd = other.detach();
    }
    return *this;
}

FileDesc::~FileDesc()
{
    const int savedErrno = errno;
    FileDesc::close();
    errno = savedErrno;
}

FileDesc FileDesc::open(const char* path, int flags, mode_t mode)
{
    return openAt(AT_FDCWD, path, flags, mode);
}

FileDesc FileDesc::openAt(int folder, const char* path, int flags, mode_t mode)
{
    return FileDesc(TEMP_FAILURE_RETRY(::openat(folder, path, flags | O_CLOEXEC, mode)));
}

bool FileDesc::pipe(FileDesc& readEnd, FileDesc& writeEnd)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) < 0)
        return false;
    readEnd = FileDesc(ends[0]);
    writeEnd = FileDesc(ends[1]);
    return true;
}

ssize_t FileDesc::read(void* buffer, size_t length)
{
    return TEMP_FAILURE_RETRY(::read(_fd, buffer, length));
}

ssize_t FileDesc::write(const void* buffer, size_t length)
{
    return TEMP_FAILURE_RETRY(::write(_fd, buffer, length));
}

int FileDesc::close()
{
    // Detached before the call and not retried: Linux frees the number even when close is
    // interrupted, and another thread may already have it again. A second close gives 0.
    return isOpen() ? ::close(detach()) : 0;
}

bool FileDesc::readAll(void* buffer, size_t length)
{
    for (size_t done = 0; done < length;) {
        // If 4 of 10 bytes come, the next call asks for 6 at offset 4.
        const ssize_t count = read(static_cast<char*>(buffer) + done, length - done);
        if (count <= 0)
            return false;
        done += count;
    }
    return true;
}

bool FileDesc::writeAll(const void* buffer, size_t length)
{
    for (size_t done = 0; done < length;) {
        const ssize_t count = write(static_cast<const char*>(buffer) + done, length - done);
        // Zero counts as failure too, or the loop might never end.
        if (count <= 0)
            return false;
        done += count;
    }
    return true;
}
