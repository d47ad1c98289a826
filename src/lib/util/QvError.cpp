// The end of a program whose invariant is broken.
#include "util/QvError.h"

#include "util/Debug.h"

#include <cstdlib>

void qvexcept(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const string message = vformatted(format, arguments);
    va_end(arguments);
    dprintfx(Debug::Error | Debug::Severe, "%s", message.c_str());
    abort();
}
