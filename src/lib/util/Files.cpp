// Whole files and paths.
#include "util/Files.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
    return file && file.writeAll(content.data(), content.size()) && file.close() == 0;
}

bool copyContent(FileDesc& source, FileDesc& target)
{
    return readBlocks(source, [&](std::string_view block) { return target.writeAll(block.data(), block.size()); });
}

string dirname_qv(const string& path)
{
    const int slash = path.rfind('/');
    return slash < 0 ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

string baseName(const string& path)
{
    return path.substr(path.rfind('/') + 1);
}

string unforeseeableBeside(const string& path)
{
    unsigned long long bits = 0;
    if (getrandom(&bits, sizeof bits, 0) != sizeof bits)
        return {};
    return formatted("%s.aside.%016llx", path.c_str(), bits);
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
