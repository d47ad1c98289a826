// Watches the free space and the free inodes of the file systems that the daemons write to.
#pragma once

#include "config/Settings.h"
#include "thread/Timer.h"

#include <sys/vfs.h>

namespace master {

// A pair of limits with a hysteresis: a fall below the lower counts once, until the value has risen above the upper.
class Threshhold {
public:
    enum Crossing { None, Fell, Rose };

    explicit Threshhold(Range range) : limits(range) {}

    Crossing check(long value);

    const Range limits;

private:
    bool _low = false;
};

// What a directory is used for, and so what must stop when its file system is full.
struct DirectoryUse;

// One measure of one file system.
class FileSystemMonitor {
public:
    enum Measure { Size, Inodes };

    FileSystemMonitor(Measure measure, fsid_t id);

    bool watches(Measure measure, const fsid_t& id) const;
    void addDir(const string& directory, const DirectoryUse& use);
    void check();

private:
    string description() const;
    string describe(const char* movement, long limit, long value) const;
    void terminate(long value) const;
    void suspendOrResume(bool resumes, long value) const;
    void notify(bool recovered, long value) const;

    const Measure _measure;
    const fsid_t _id;
    Strings _directories; // the first is measured
    std::vector<const DirectoryUse*> _uses;
    Threshhold _terminate, _suspend, _notify;
};

// The configuration lock guards it.
class FileSystemMonitors {
public:
    // Replaces the monitors, and checks the new ones at once. The caller holds the lock for writing.
    void start_fs_monitor();

private:
    void watch(const string& directory, const DirectoryUse& use, FileSystemMonitor::Measure measure);
    void work();

    std::vector<FileSystemMonitor> _monitors;
    IntervalTimer fs_timer{[this] { work(); }};
};

} // namespace master
