// The shared messages.
#include "starter/Messages.h"

#include "config/HostName.h"

#include <unistd.h>

namespace starter {

const char* localName()
{
    const int error = errno;
    const char* const name = localHostName().c_str();
    errno = error;
    return name;
}

string pathIn(const string& directory, const string& name)
{
    return name.starts_with("/") ? name : directory + '/' + name;
}

string cannotFork(const char* what)
{
    return formatted("%s: Cannot fork process for %s. errno=%d [%s]\n", comp_name, what, errno, errorText(errno));
}

string cannotChdir(const char* kind, const string& directory)
{
    return formatted("%s: Cannot chdir to %s directory, %s, on %s. uid=%d errno=%d [%s]\n", comp_name, kind,
                     directory.c_str(), localName(), geteuid(), errno, errorText(errno));
}

string cannotCreate(const char* kind, const string& directory)
{
    return formatted("%s: Cannot create the %s directory, %s, on %s. uid=%d errno=%d [%s]\n", comp_name, kind,
                     directory.c_str(), localName(), geteuid(), errno, errorText(errno));
}

string cannotOpen(const string& file, int mode)
{
    return formatted("%s: Cannot open file %s in mode %o. errno=%d [%s]\n", comp_name, file.c_str(), mode, errno,
                     errorText(errno));
}

string cannotOpenStream(const char* stream, const string& detail)
{
    return formatted("%s: Cannot open %s file. %s\n", comp_name, stream, detail.c_str());
}

string cannotListen(const string& path)
{
    return formatted("%s: Cannot establish unix domain listen socket for path, %s. errno=%d [%s]\n", comp_name,
                     path.c_str(), errno, errorText(errno));
}

} // namespace starter
