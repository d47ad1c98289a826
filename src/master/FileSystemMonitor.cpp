// The file system monitors and what they do.
#include "master/FileSystemMonitor.h"

#include "master/AdminMail.h"
#include "master/Control.h"
#include "master/Master.h"
#include "util/Files.h"

#include <algorithm>
#include <cstring>
#include <linux/magic.h>

namespace master {

struct DirectoryUse {
    const char* name;
    const char* contents;
    string (*directory)(); // empty when this machine has none
    const char* whenAbsent;
    const char* stopped;
    const char* resumed;
    void (*order)(bool resume); // to a daemon, sent as the text for the administrators is built
    void (*enable)(bool on);    // of a service, switched once the administrators have been told
};

namespace {

bool runsSchedd()
{
    return QvMachine::local().config.scheddRunsHere;
}

string directoryOf(const string& file)
{
    return file.contains('/') ? file.substr(0, file.rfind('/') + 1) : ".";
}

void enableDaemon(daemon_index daemon, bool on)
{
    on ? sendResumeCommand({daemon}) : sendDrainCommand({daemon});
}

constexpr DirectoryUse Uses[] = {
    {"log", "log files", [] { return settings().logDirectory; }, "", "Corvalle logs are being stopped",
     "Corvalle logs are being resumed", nullptr, [](bool on) { enableLogs(on); }},
    {"savelogs", "savelog files", [] { return settings().savedLogs; }, "savelogs is empty -- will not monitor\n",
     "Corvalle savelogs are being stopped", "Corvalle savelogs are being resumed", nullptr, enableSavelogs},
    {"spool", "spool", [] { return runsSchedd() ? settings().spool : string(); },
     "Schedd not running here -- will not monitor spool\n", "Schedd is being drained", "Schedd is being resumed",
     [](bool resume) { enableDaemon(SCHEDD, resume); }, nullptr},
    {"execute", "executable files",
     [] { return QvMachine::local().config.startdRunsHere ? settings().execute : string(); },
     "Startd not running here -- will not monitor execute directory\n", "Startd is being drained",
     "Startd is being resumed", [](bool resume) { enableDaemon(STARTD, resume); }, nullptr},
    {"history", "history directory",
     [] { return runsSchedd() && settings().accounting ? directoryOf(settings().history) : string(); },
     "Accounting not enabled here -- will not monitor history file\n", "Accounting is being turned off",
     "Accounting is being turned on", nullptr, enableAccounting},
    {"reservation history", "reservation history directory",
     [] {
         return runsSchedd() && settings().reservationAccounting ? directoryOf(settings().reservationHistory)
                                                                 : string();
     },
     "Reservation accounting not enabled here -- will not monitor reservation history file\n",
     "Reservation accounting is being turned off", "Reservation accounting is being turned on", nullptr,
     enableReservationAccounting},
};

const FileSystemLimits& limitsOf(FileSystemMonitor::Measure measure)
{
    return measure == FileSystemMonitor::Size ? settings().freeBytes : settings().freeInodes;
}

const char* nameOf(FileSystemMonitor::Measure measure)
{
    return measure == FileSystemMonitor::Size ? "File System Size" : "Available Inodes";
}

string scaled(FileSystemMonitor::Measure measure, long value)
{
    return measure == FileSystemMonitor::Size ? AbbreviatedByteFormat(double(value)) : string(value);
}

string describeLimits(const char* title, FileSystemMonitor::Measure measure)
{
    const auto line = [&](const char* kind, const Range& range) {
        return formatted("\t%s Size %s range = %s bytes to %s bytes", title, kind, scaled(measure, range.low).c_str(),
                         scaled(measure, range.high).c_str());
    };
    const FileSystemLimits& limits = limitsOf(measure);
    return line("Notify", limits.notify) + '\n' + line("Suspend", limits.suspend) + " \n" +
           line("Terminate", limits.terminate) + " \n";
}

void tellAdministrator(const string& subject, const string& text)
{
    dprintfx(Debug::Error, "%s\n", text.c_str());
    mail_to_admin(subject, text);
}

} // namespace

Threshhold::Crossing Threshhold::check(long value)
{
    if (_low ? value <= limits.high : value >= limits.low)
        return None;
    _low = !_low;
    return _low ? Fell : Rose;
}

FileSystemMonitor::FileSystemMonitor(Measure measure, fsid_t id)
    : _measure(measure),
      _id(id),
      _terminate(limitsOf(measure).terminate),
      _suspend(limitsOf(measure).suspend),
      _notify(limitsOf(measure).notify)
{}

bool FileSystemMonitor::watches(Measure measure, const fsid_t& id) const
{
    return measure == _measure && std::ranges::equal(id.__val, _id.__val);
}

void FileSystemMonitor::addDir(const string& directory, const DirectoryUse& use)
{
    if (!contains(_directories, directory))
        _directories.push_back(directory);
    _uses.push_back(&use);
}

// The free space includes the blocks that are reserved for root.
void FileSystemMonitor::check()
{
    const char* const directory = _directories.front().c_str();
    struct statfs status {};
    if (statfs(directory, &status) != 0) {
        dprintfx(Debug::Error, "%s: statfs failed trying to check a FileSystemMonitor for %s.\nError was %s\n",
                 __func__, directory, errorText(errno));
        return;
    }
    const long value = static_cast<long>(_measure == Size ? status.f_bsize * status.f_bfree : status.f_ffree);
    dprintfx(Debug::Progress, "%s: FileSystemMonitor for %s is %s%s\n", __func__, description().c_str(),
             scaled(_measure, value).c_str(), _measure == Size ? " bytes" : "");

    if (_terminate.check(value) == Threshhold::Fell)
        terminate(value);
    if (const Threshhold::Crossing crossing = _suspend.check(value))
        suspendOrResume(crossing == Threshhold::Rose, value);
    if (const Threshhold::Crossing crossing = _notify.check(value))
        notify(crossing == Threshhold::Rose, value);
}

string FileSystemMonitor::description() const
{
    return formatted("Filesystem ID = %x %x\nDirectory(ies) =%s", _id.__val[0], _id.__val[1],
                     join(_directories, ", ").c_str());
}

string FileSystemMonitor::describe(const char* movement, long limit, long value) const
{
    return formatted("%s\n%s %s threshhold of %s\nit is currently at %s", description().c_str(), nameOf(_measure),
                     movement, scaled(_measure, limit).c_str(), scaled(_measure, value).c_str());
}

// The reason is logged even when the logs are off.
void FileSystemMonitor::terminate(long value) const
{
    const string text = "Corvalle is being terminated because " +
                        describe("has fallen below the specified lower Terminate", _terminate.limits.low, value);
    const bool logsWereOn = enableLogs(true);
    tellAdministrator("Corvalle terminated", text);
    enableLogs(logsWereOn);
    theMaster().sigShutdown();
}

void FileSystemMonitor::suspendOrResume(bool resumes, long value) const
{
    string text = resumes ? describe("has risen above the upper Suspend", _suspend.limits.high, value)
                          : describe("has fallen below the specified lower Suspend", _suspend.limits.low, value);
    for (const DirectoryUse* const use : _uses) {
        text.appendf("\n%s", resumes ? use->resumed : use->stopped);
        if (use->order)
            use->order(resumes);
    }
    tellAdministrator(resumes ? "Corvalle resumed" : "Corvalle suspended", text);
    for (const DirectoryUse* const use : _uses)
        if (use->enable)
            use->enable(resumes);
}

void FileSystemMonitor::notify(bool recovered, long value) const
{
    if (recovered)
        tellAdministrator(
            "Filesystem Space recovered",
            describe("has recovered and is now above specified upper Notify", _notify.limits.high, value));
    else
        tellAdministrator(string(nameOf(_measure)) + " Low",
                          describe("has fallen below the specified lower Notify", _notify.limits.low, value));
}

void FileSystemMonitors::start_fs_monitor()
{
    const int minutes = std::max(settings().fileSystemInterval, 0);
    _monitors.clear();
    fs_timer.restart(minutes * Minute);
    if (minutes == 0) {
        dprintfx(Debug::Progress, "%s: Filesystem monitor interval is %d minutes so no monitoring will occur.\n",
                 __func__, settings().fileSystemInterval);
        return;
    }
    dprintfx(Debug::Progress, "%s:\n\tNotify Interval = %d minute%s\n%s%s", __func__, minutes, minutes == 1 ? "" : "s",
             describeLimits("Filesystem", FileSystemMonitor::Size).c_str(),
             describeLimits("Inode", FileSystemMonitor::Inodes).c_str());
    for (const DirectoryUse& use : Uses) {
        const string directory = use.directory();
        if (directory.empty()) {
            dprintfx(Debug::Progress, "%s", use.whenAbsent);
            continue;
        }
        dprintfx(Debug::Progress, "Initializing file system monitor for %s directory: %s\n", use.name,
                 directory.c_str());
        watch(directory, use, FileSystemMonitor::Size);
        watch(directory, use, FileSystemMonitor::Inodes);
    }
    work();
}

void FileSystemMonitors::watch(const string& directory, const DirectoryUse& use, FileSystemMonitor::Measure measure)
{
    const bool ofInodes = measure == FileSystemMonitor::Inodes;
    struct statfs status {};
    if (statfs(directory.c_str(), &status) != 0) {
        dprintfx(Debug::Error, "%s: statfs failed trying to locate a FileSystem%sMonitor for %s.\nError was %s\n",
                 __func__, ofInodes ? "Inode" : "Size", directory.c_str(), errorText(errno));
        return;
    }
    if (ofInodes && status.f_type == REISERFS_SUPER_MAGIC) {
        dprintfx(
            Debug::Error,
            "Inode monitoring will not be performed on %1$s because it is a Reiser Filesystem which does not limit "
            "the number of inodes.\n",
            directory.c_str());
        return;
    }
    const auto found = std::ranges::find_if(
        _monitors, [&](const FileSystemMonitor& one) { return one.watches(measure, status.f_fsid); });
    const bool exists = found != _monitors.end();
    dprintfx(Debug::Progress, "%s: FileSystem id for %s is %x-%x%s\n", __func__, directory.c_str(),
             status.f_fsid.__val[0], status.f_fsid.__val[1],
             ofInodes ? formatted(".  Type is %lx", status.f_type).c_str() : "");
    if (!exists)
        dprintfx(Debug::Progress, "%s: creating new FileSystem%sMonitor\n", __func__, ofInodes ? "Inode" : "Size");
    dprintfx(Debug::Progress, "%s %s object for %s\n", exists ? "Found existing" : "Create",
             ofInodes ? "inode" : "filesystem", use.contents);
    (exists ? *found : _monitors.emplace_back(measure, status.f_fsid)).addDir(directory, use);
}

void FileSystemMonitors::work()
{
    for (FileSystemMonitor& monitor : _monitors)
        monitor.check();
}

} // namespace master
