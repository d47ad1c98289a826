// Running programs.
#include "commands/qvrctl/Programs.h"

#include "thread/Process.h"
#include "util/Debug.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unistd.h>

namespace qvrctl {

namespace {

string quotedForShell(const string& word)
{
    const auto isHarmless = [](unsigned char character) {
        return isalnum(character) || strchr("_-+=.,:/@", character);
    };
    if (!word.empty() && std::ranges::all_of(word, isHarmless))
        return word;
    // A shell sees an assignment only when the name stands outside the quotes.
    const int valueStart = word.starts_with("LANG=") ? word.find('=') + 1 : 0;
    string quoted = word.substr(0, valueStart) + '\'';
    for (const char character : word.substr(valueStart))
        quoted += character == '\'' ? string("'\\''") : string(&character, 1);
    return quoted + '\'';
}

} // namespace

int runHere(Strings words, string* output)
{
    const string program = words.front();
    // What the program writes passes on at once, so that it stays in order with what it writes to standard error.
    const auto passOn = [](std::string_view piece) {
        dprintfx(Debug::Output, "%.*s", static_cast<int>(piece.size()), piece.data());
    };
    CommandResult result =
        runCommand(ProcessArgs::of(std::move(words)), output ? Collect::Output : Collect::Nothing, {}, passOn);
    if (output)
        *output = std::move(result.output);
    if (result.startError == 0)
        return result.waitStatus;
    dprintfx(Debug::Error, "%s: Cannot run %s: %s.\n", dprintf_command(), program.c_str(),
             errorText(result.startError));
    return NotStarted;
}

Strings RemoteShell::lineFor(const string& host, const Strings& words, Input input) const
{
    Strings line{rsh_cmd, host};
    if (input == NoInput)
        line.emplace_back("-n");
    std::ranges::transform(words, std::back_inserter(line), quotedForShell);
    return line;
}

int RemoteShell::run(const string& host, const Strings& words, Input input, string* output) const
{
    if (host.starts_with("-")) {
        dprintfx(Debug::Error, "%s: %s is not a host name.\n", dprintf_command(), host.c_str());
        return NotStarted;
    }
    // The remote shell must not keep open what this command inherited.
    close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    return runHere(lineFor(host, words, input), output);
}

} // namespace qvrctl
