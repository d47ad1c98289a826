// What the user proxy must undo however it ends, SIGTERM included: its temporary file, and the diversion of its log.
#pragma once

#include "util/FileDesc.h"
#include "util/String.h"

namespace schedd {

// Prints to standard error, each line after the prefix. SIGTERM ends the process with 15 from now on.
void beginLog(const char* prefix, const string& debugFlags);
// Standard error is a pipe that the daemon reads only at the end, so the lines wait in a file until then.
void divertLog();
[[noreturn]] void exitProxy(int status);

// A file that is removed unless it is given its final name. There is one at a time.
class TemporaryFile : public FileDesc {
public:
    // Its name is the prefix, the process id and six random characters. Not open after a failure, with errno.
    TemporaryFile(const string& prefix, mode_t mode);
    TemporaryFile(const TemporaryFile&) = delete;
    ~TemporaryFile() override;

    const char* name() const { return _name.c_str(); }
    // The caller has closed it. False, with errno, when it cannot be renamed.
    bool renameTo(const string& destination);

private:
    string _name;
};

} // namespace schedd
