// Splitting the user environment prolog's output into commands.
#include "starter/PrologOutput.h"

#include "starter/Messages.h"
#include "util/Text.h"

#include <cctype>

namespace starter {

namespace {

const char* skipBlank(const char* text)
{
    while (isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

const char* skipId(const char* text)
{
    while (isalnum(static_cast<unsigned char>(*text)) || *text == '_')
        ++text;
    return text;
}

} // namespace

void PrologOutput::take(std::string_view bytes)
{
    for (const char byte : bytes) {
        if (byte == '\n') {
            obey(std::exchange(_line, {}).c_str());
        } else if ((_line += byte).length() == LineLimit - 1) {
            dprintfx(Debug::Always, "%s The line in pipe buffer is too long (exceeds line length limitation %d), %s\n",
                     step_id, LineLimit, visible(_line).c_str());
            dprintfx(Debug::Always, "%s The line will be ignored.\n", step_id);
            _line.clear();
        }
    }
    if (!_line.empty())
        dprintfx(Debug::Progress, "%s Command data left in pipe buffer : %d %s\n", step_id, _line.length(),
                 visible(_line).c_str());
}

void PrologOutput::obey(const char* line) const
{
    dprintfx(Debug::Daemon, "%s Command from user environment prolog : %s\n", step_id, visible(line).c_str());
    const char* const variable = skipBlank(skipId(line));
    if (!std::string_view(line).starts_with("env"))
        dprintfx(Debug::Always, "%s Unknown command from user environment prolog: %s\n", step_id,
                 visible(line).c_str());
    else if (*skipId(variable) != '=')
        dprintfx(Debug::Always, "%s env command syntax error (expecting id=value) : %s\n", step_id,
                 visible(line).c_str());
    else
        _receiver(variable);
}

} // namespace starter
