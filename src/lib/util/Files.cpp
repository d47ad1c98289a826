// Whole files and paths.
#include "util/Files.h"

#include "util/Text.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads, writes and copies whole files, takes paths apart, and opens files without following
// planted links. readBlocks passes on up to 32 KiB at a time and succeeds only when a read returns
// 0; a consumer that returns false stops it. openPlainFile may first walk the folders one by one,
// and openPlainFileIn then judges the opened descriptor, not the path.
template <class Consumer>
bool readBlocks(FileDesc& file, Consumer consume)
{
    char block[32 * 1024];
    ssize_t count = 0;
    while ((count = file.read(block, sizeof block)) > 0)
        if (!consume(std::string_view(block, count)))
            return false;
    return count == 0;
}

// The folder of the path's last name, reached without following a link.
FileDesc openFolderOf(const string& path)
{
    // For a/b/file this opens ".", then a in it, then b in that. Each step starts from an open
    // descriptor, so renaming a folder already passed cannot redirect the walk.
    FileDesc folder = FileDesc::open(path.starts_with("/") ? "/" : ".", O_PATH | O_DIRECTORY);
    for (const string& name : split(dirname_qv(path), "/")) {
        if (!folder)
            break;
        FileDesc next = FileDesc::openAt(folder.fd(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
        struct stat status {};
        // With these flags a link fails with ENOTDIR just as a plain file does; the extra look
        // tells them apart and reports ELOOP for the link.
        if (!next && errno == ENOTDIR && fstatat(folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
            errno = S_ISLNK(status.st_mode) ? ELOOP : ENOTDIR;
        folder = std::move(next);
    }
    return folder;
}

} // namespace

std::optional<string> readAllOf(FileDesc& file)
{
    string content;
    const auto keep = [&](std::string_view block) {
        content += block;
        return true;
    };
    return readBlocks(file, keep) ? std::optional(std::move(content)) : std::nullopt;
}

std::optional<string> readFile(const string& path)
{
    FileDesc file = FileDesc::open(path.c_str(), O_RDONLY);
    return file ? readAllOf(file) : std::nullopt;
}

bool writeFile(const string& path, std::string_view content, mode_t mode)
{
    FileDesc file = FileDesc::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    // The result of close counts, since some file systems report a failed write only there.
    return file && file.writeAll(content.data(), content.size()) && file.close() == 0;
}

bool copyContent(FileDesc& source, FileDesc& target)
{
    return readBlocks(source, [&](std::string_view block) { return target.writeAll(block.data(), block.size()); });
}

FileDesc openPlainFileIn(int folder, const string& name, int flags, mode_t mode)
{
    FileDesc file = FileDesc::openAt(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK, mode);
    struct stat status {};
    if (!file || fstat(file.fd(), &status) != 0)
        return {};
    // Tested on the open file, which can no longer be exchanged for another. The errno set here
    // survives the closing of the descriptor on return.
    if (!S_ISREG(status.st_mode))
        errno = EINVAL;
    else if (status.st_nlink != 1)
        errno = EMLINK;
    else
        return file;
    return {};
}

FileDesc openPlainFile(const string& path, int flags, mode_t mode, Links links)
{
    if (links == Links::NoneAtTheEnd)
        return openPlainFileIn(AT_FDCWD, path, flags, mode);
    const FileDesc folder = openFolderOf(path);
    return folder ? openPlainFileIn(folder.fd(), baseName(path), flags, mode) : FileDesc();
}

string dirname_qv(const string& path)
{
    const int slash = path.rfind('/');
    // "/etc" gives "/", "/a/b" gives "/a".
    return slash < 0 ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

string baseName(const string& path)
{
    // Without a slash, npos + 1 wraps to 0 and the whole name is returned; "a/" gives an empty
    // one.
    return path.substr(path.rfind('/') + 1);
}

string linkTarget(const string& link)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    // readlink cuts a long target silently, so a full buffer counts as failure.
    return length > 0 && length < std::ssize(target) ? string(target, length) : string();
}

string unforeseeableBeside(const string& path, const char* purpose)
{
    unsigned long long bits = 0;
    if (getrandom(&bits, sizeof bits, 0) != sizeof bits)
        return {};
    return formatted("%s.%s.%016llx", path.c_str(), purpose, bits);
}

bool isDirectory(const string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

int qv_accessx(const string& path, int mode)
{
    return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS);
}
