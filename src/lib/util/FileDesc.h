// An owned file descriptor.
#pragma once

#include <cstddef>
#include <fcntl.h>
#include <sys/types.h>
#include <utility>

// Closes its descriptor when it goes, unless that was detached. Calls are repeated after a signal; failures give -1
// or false and leave errno. Sockets derive from it to add time-outs and buffering.
class FileDesc {
public:
    FileDesc() = default;
    explicit FileDesc(int fd) : _fd(fd) {}
    FileDesc(FileDesc&& other) noexcept : _fd(other.detach()) {}
    FileDesc& operator=(FileDesc&& other) noexcept;
    virtual ~FileDesc();

    // All three give close-on-exec descriptors. After a failed open the result is not open.
    static FileDesc open(const char* path, int flags, mode_t mode = 0);
    // A relative path is taken in the open folder, or with AT_FDCWD where the process is.
    static FileDesc openAt(int folder, const char* path, int flags, mode_t mode = 0);
    static bool pipe(FileDesc& readEnd, FileDesc& writeEnd);

    int fd() const { return _fd; }
    bool isOpen() const { return _fd >= 0; }
    explicit operator bool() const { return isOpen(); }
    int detach() { return std::exchange(_fd, -1); }

    virtual ssize_t read(void* buffer, size_t length);
    virtual ssize_t write(const void* buffer, size_t length);
    virtual int close();

    // False too when the end of the file comes first.
    bool readAll(void* buffer, size_t length);
    bool writeAll(const void* buffer, size_t length);

private:
    int _fd = -1;
};
