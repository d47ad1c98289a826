// The end of a program whose invariant is broken.
#include "util/QvError.h"

#include "util/Debug.h"

#include <cstdlib>
#include <string_view>

namespace {

// The source file as the project names it, without the folders of the build that compiled it.
std::string_view sourceName(std::string_view path)
{
    const size_t folder = path.rfind("src/");
    return folder == std::string_view::npos ? path : path.substr(folder + 4);
}

} // namespace

void qvexcept_at(const std::source_location& place, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    string message = vformatted(format, arguments);
    va_end(arguments);
    if (message.ends_with("\n"))
        message.resize(message.length() - 1);
    const std::string_view file = sourceName(place.file_name());
    dprintfx(Debug::Error | Debug::Severe, "%s (%.*s, line %u)\n", message.c_str(), static_cast<int>(file.size()),
             file.data(), static_cast<unsigned>(place.line()));
    abort();
}
