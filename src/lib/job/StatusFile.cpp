// The status file's format: "KEY TEXT" and a NUL byte for each record.
#include "job/StatusFile.h"

#include "util/Debug.h"
#include "util/Files.h"
#include "util/SharedFolder.h"
#include "util/UserId.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int OpenFlags = O_RDWR | O_APPEND;
constexpr mode_t OwnerOnly = 0600;

// An earlier starter's of the step: a file with one name that this user made for nobody else.
bool isOurs(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_uid == geteuid() &&
           (status.st_mode & ACCESSPERMS) == OwnerOnly;
}

// The file that lstat saw, opened only once it is known to be ours: reached first without opening it, it is then
// opened through that handle, so that nothing else can be put in its place meanwhile.
FileDesc reopenIfOurs(const string& path, const struct stat& found)
{
    const FileDesc handle = FileDesc::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (!isOurs(found) || !handle || fstat(handle.fd(), &status) != 0 || status.st_ino != found.st_ino ||
        status.st_dev != found.st_dev)
        return {};
    return FileDesc::open(formatted("/proc/self/fd/%d", handle.fd()).c_str(), OpenFlags | O_CLOEXEC);
}

// Users can write to the directory and foretell the name: what else holds it is replaced.
FileDesc openOrReplace(const string& path, const Claimant& claimant)
{
    FileDesc file;
    const auto make = [&file](const string& name) {
        file = openPlainFile(name, OpenFlags | O_CREAT | O_EXCL, OwnerOnly);
        return file.isOpen();
    };
    const auto reuse = [&](const struct stat& found) {
        file = reopenIfOurs(path, found);
        return file.isOpen();
    };
    return claimName(path, "status file", claimant, make, reuse) == Claim::Failed ? FileDesc() : std::move(file);
}

} // namespace

string StatusFile::pathOf(const string& executeDirectory, const string& stepId)
{
    return executeDirectory + "/job_status." + stepId;
}

StatusFile::StatusFile(const string& executeDirectory, const string& stepId, const Claimant& claimant)
{
    const string path = pathOf(executeDirectory, stepId);
    _file = openOrReplace(path, claimant);
    if (!_file)
        dprintfx(Debug::Always, "%sCannot open the status file %s. errno=%d [%s]\n", claimant.logPrefix.c_str(),
                 path.c_str(), errno, errorText(errno));
    // A record that a crash cut short would swallow the next one.
    else if (const std::optional<string> content = readAllOf(_file); content && !content->empty())
        if (ftruncate(_file.fd(), content->rfind('\0') + 1) != 0)
            _file.close();
}

StatusFile::return_code StatusFile::save(status_data key, const string& text)
{
    const string record = formatted("%d %s", key, text.c_str());
    return _file.writeAll(record.c_str(), record.length() + 1) ? STATUS_FILE_OK : STATUS_FILE_FAILURE;
}

std::optional<std::vector<StatusFile::Record>> StatusFile::readRecords()
{
    const std::optional<string> content = lseek(_file.fd(), 0, SEEK_SET) == 0 ? readAllOf(_file) : std::nullopt;
    if (!content)
        return std::nullopt;
    std::vector<Record> records;
    for (const string& record : split(*content, {"", 1})) {
        const int blank = record.find(' ');
        if (const std::optional<int> key = parseInt(record.substr(0, blank)))
            records.push_back({*key, record.substr(blank + 1)});
    }
    return records;
}

StatusFile::return_code StatusFile::restore(status_data key, Strings& texts)
{
    std::vector<std::pair<status_data, string>> records;
    const return_code result = restore({key}, records);
    for (auto& record : records)
        texts.push_back(std::move(record.second));
    return result;
}

StatusFile::return_code StatusFile::restore(std::initializer_list<status_data> keys,
                                            std::vector<std::pair<status_data, string>>& found)
{
    auto records = readRecords();
    if (!records)
        return STATUS_FILE_FAILURE;
    for (Record& record : *records)
        if (std::ranges::find(keys, record.key) != keys.end())
            found.emplace_back(status_data(record.key), std::move(record.text));
    return STATUS_FILE_OK;
}

StatusFile::return_code StatusFile::restore(status_data key, string& text)
{
    Strings texts;
    const return_code result = restore(key, texts);
    text = texts.empty() ? string() : texts.back();
    return result;
}

StatusFile::return_code StatusFile::restore(status_data key, int& number)
{
    string text;
    const return_code result = restore(key, text);
    number = parseInt(text).value_or(0);
    return result;
}
