// Running the mail command.
#include "fwork/Mailer.h"

#include "config/Settings.h"
#include "thread/Process.h"
#include "util/Debug.h"
#include "util/Files.h"

#include <cerrno>
#include <syslog.h>
#include <unistd.h>

namespace {

// Some mail commands obey a line that begins with "~", and "~!" runs a shell.
string withoutEscapes(const string& body)
{
    string text;
    for (const char character : body.view()) {
        // The start of a line is judged by the copied text: nothing copied yet, or a newline as
        // the last character. "a\n~!x" becomes "a\n ~!x", while the "~" in "a~b" stays as it is.
        if (character == '~' && (text.empty() || text.ends_with("\n")))
            text += ' ';
        text += character;
    }
    return text;
}

} // namespace

LocalMailer::LocalMailer(const Strings& recipients, const string& subject) : _subject(join(split(subject, "\r\n")))
{
    // Some mail commands take an address with "|" or "/", or one that begins with "+", for a program or a file.
    for (const string& recipient : split(join(recipients)))
        if (!recipient.starts_with("-") && !recipient.starts_with("+") && !recipient.contains('|') &&
            !recipient.contains('/'))
            _recipients.push_back(recipient);
}

LocalMailer& LocalMailer::append(std::string_view text)
{
    _body += text;
    return *this;
}

LocalMailer& LocalMailer::append_line(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    _body.vappendf(format, arguments);
    va_end(arguments);
    return *this;
}

bool LocalMailer::send() const
{
    // The constructor may have dropped every address it was given, so this list can be empty
    // although the caller named recipients.
    if (_recipients.empty())
        return false;
    // The subject is one word of the list, however many blanks it holds, and each recipient
    // follows as a word of its own.
    Strings words{settings().mailCommand, "-s", _subject};
    words.insert(words.end(), _recipients.begin(), _recipients.end());
    ProcessArgs command = ProcessArgs::of(std::move(words));
    command.descriptors[STDOUT_FILENO] = command.descriptors[STDERR_FILENO] = ProcessArgs::Null;
    command.ownGroup = true;
    // Only a process of root may start a command as another user, so for others the user is left
    // as it is.
    if (getuid() == 0)
        command.user = settings().masterFile.uid;
    // The escapes are treated here and not in append, because a line can begin in one append and
    // its "~" come with the next. The stored body stays unchanged.
    if (startInBackground(command, withoutEscapes(_body)))
        return true;
    dprintfx(Debug::Always, "Cannot run the mail command %s: %s\n", command._command.c_str(), errorText(errno));
    return false;
}

void OXRErrorLog(ErrorLogSource source, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const string text = vformatted(format, arguments);
    va_end(arguments);
    // The finished text goes through "%s", so a percent sign in it is not read as a format. The
    // identifier is padded to eight hex digits: 0x1A is written as 0000001A.
    syslog(LOG_DAEMON | LOG_NOTICE, "%08X %s:%u: %s", source.identifier, baseName(source.place.file_name()).c_str(),
           static_cast<unsigned>(source.place.line()), text.c_str());
}
