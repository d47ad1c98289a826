// A file of the spool directory that holds one list of records.
#pragma once

#include "sdo/ContextList.h"
#include "util/FileDesc.h"

namespace resmgr {

// Open and locked against other processes for as long as it lives. The file is one record: the format version, then
// the list. A save overwrites it in place and never shortens it. A link or a file with a second name in its place is
// not used, so that nothing is read or overwritten through it.
class SpoolFile {
public:
    // A file's name, and what the log calls it.
    struct Kind {
        const char* filename;
        const char* manager;
        const char* listName; // in the names of the manager's operations
        const char* contents;
        const char* newFileLine;
    };

    // Tries for some seconds to get the lock. A file that does not exist is made, with an empty list.
    SpoolFile(const Kind& kind, const string& directory);
    SpoolFile(const SpoolFile&) = delete;
    ~SpoolFile();

    explicit operator bool() const { return _file.isOpen(); }

    // Adds to the list what can be decoded.
    void load(ContextListBase& list);
    // True when the list is on the disk.
    bool save(ContextListBase& list);

private:
    bool acquireLock();
    bool setLock(short type);
    void logRoutingFailure(const char* operation, bool ofVersion) const;

    const Kind& _kind;
    const string _path;
    FileDesc _file;
};

} // namespace resmgr
