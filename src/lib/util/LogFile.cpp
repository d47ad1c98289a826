// Writing and rotating a log file.
#include "util/LogFile.h"

#include "util/Files.h"
#include "util/UserId.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Appends texts to a log under a lock and, once the file has reached its size limit, moves it
// aside and begins another. Rotation first tries to save the file in the directory for saved logs,
// falls back to the ".old" name, and then puts the new file behind the same descriptor number.
constexpr mode_t LogMode = 0644;

std::atomic<bool> savingEnabled = true;

} // namespace

LogFile::LogFile(Settings settings) : _settings(std::move(settings)), _file(open(_settings.truncate ? O_TRUNC : 0)) {}

void LogFile::enableSaving(bool enabled)
{
    savingEnabled = enabled;
}

FileDesc LogFile::open(int extraFlags) const
{
    const EffectiveUser owner(_settings.owner);
    return FileDesc::open(_settings.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | extraFlags, LogMode);
}

int(LogFile::dprintfx)(const string& text)
{
    const MutexLock hold(_lock);
    // Measured before the write, so the last text may carry a file past its limit. Seeking to the
    // end also counts what other processes appended.
    if (_settings.sizeLimit > 0 && lseek(_file.fd(), 0, SEEK_END) >= _settings.sizeLimit)
        rotate();
    return _file.writeAll(text.c_str(), text.length()) ? text.length() : -1;
}

void LogFile::rotate()
{
    const EffectiveUser owner(_settings.owner);
    struct stat mine {};
    struct stat named {};
    // Another process may have begun the new file already.
    if (fstat(_file.fd(), &mine) == 0 && stat(_settings.path.c_str(), &named) == 0 && mine.st_ino == named.st_ino) {
        if (save())
            unlink(_settings.path.c_str());
        else
            rename(_settings.path.c_str(), (_settings.path + ".old").c_str());
    }
    // Opened without O_TRUNC, since another process may already have written to the new file. If
    // the open fails, writing goes on in the old one.
    if (const FileDesc next = open(0))
        dup3(next.fd(), _file.fd(), O_CLOEXEC);
}

bool LogFile::save() const
{
    if (_settings.saveDirectory.empty() || !savingEnabled)
        return false;
    timeval now{};
    gettimeofday(&now, nullptr);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const string saved =
        formatted("%s/%s.%s.%06ld.%s", _settings.saveDirectory.c_str(), baseName(_settings.path).c_str(),
                  formatTime(now.tv_sec, "%Y%m%d.%H%M%S").c_str(), now.tv_usec, host);
    // A hard link needs no copying but cannot cross file systems; then the content is copied.
    if (link(_settings.path.c_str(), saved.c_str()) == 0)
        return true;
    FileDesc source = FileDesc::open(_settings.path.c_str(), O_RDONLY);
    FileDesc target = FileDesc::open(saved.c_str(), O_WRONLY | O_CREAT | O_EXCL, LogMode);
    return source && target && copyContent(source, target);
}
