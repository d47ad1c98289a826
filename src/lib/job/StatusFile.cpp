// The status file's format: "KEY TEXT" and a NUL byte for each record.
#include "job/StatusFile.h"

#include "util/Debug.h"
#include "util/Files.h"
#include "util/UserId.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int OpenFlags = O_RDWR | O_APPEND | O_CREAT;
constexpr mode_t OwnerOnly = 0600;

bool isOurs(const FileDesc& file)
{
    struct stat status {};
    return fstat(file.fd(), &status) == 0 && status.st_uid == geteuid() && (status.st_mode & ACCESSPERMS) == OwnerOnly;
}

// Users can write to the directory and take the name again the moment it is free, so a new file is made under a name
// that nobody can foretell and swapped with whatever has the name.
FileDesc openOrReplace(const string& path)
{
    if (FileDesc file = openPlainFile(path, OpenFlags, OwnerOnly); file && isOurs(file))
        return file;
    const string ours = unforeseeableBeside(path);
    FileDesc file = ours.empty() ? FileDesc() : openPlainFile(ours, OpenFlags | O_EXCL, OwnerOnly);
    if (!file)
        return {};
    const EffectiveUser root(RootUid);
    // A directory cannot be removed like a file, and what another user put in it is not ours to remove.
    const auto keptAside = [&](const struct stat& holder) {
        dprintfx(Debug::Always,
                 "The status file %s was a directory that user %s (uid=%d) had made; it is moved aside to %s.\n",
                 path.c_str(), userName(holder.st_uid).c_str(), static_cast<int>(holder.st_uid), ours.c_str());
    };
    if (putInPlace(ours, path, keptAside))
        return file;
    const int error = errno;
    unlink(ours.c_str());
    errno = error;
    return {};
}

} // namespace

string StatusFile::pathOf(const string& executeDirectory, const string& stepId)
{
    return executeDirectory + "/job_status." + stepId;
}

StatusFile::StatusFile(const string& executeDirectory, const string& stepId)
{
    const string path = pathOf(executeDirectory, stepId);
    _file = openOrReplace(path);
    if (!_file)
        dprintfx(Debug::Always, "Cannot open the status file %s. errno=%d [%s]\n", path.c_str(), errno,
                 errorText(errno));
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
    auto records = readRecords();
    if (!records)
        return STATUS_FILE_FAILURE;
    for (Record& record : *records)
        if (record.key == key)
            texts.push_back(std::move(record.text));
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
