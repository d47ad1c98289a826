// Mails, and the ends of the logs that they carry.
#include "master/AdminMail.h"

#include "config/HostName.h"
#include "config/Settings.h"
#include "fwork/Mailer.h"
#include "master/Traced.h"
#include "util/FileDesc.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace master {

namespace {

constexpr off_t BlockSize = 8192;

// The end of a log, of which a copy lies beside the log until it is mailed.
class LogTail {
public:
    LogTail(const string& log, int lines, const char* suffix) : _text(lastLines(log, lines)), _copy(log + suffix)
    {
        dprintfx(Debug::Progress, "tail_cmd = tail -%d  %s > %s\n", lines, log.c_str(), _copy.c_str());
        unlink(_copy.c_str());
        FileDesc copy = FileDesc::open(_copy.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (copy)
            copy.writeAll(_text.c_str(), _text.length());
        else
            dprintfx(Debug::Always, "Can't open %s\n", _copy.c_str());
    }

    string take()
    {
        dprintfx(Debug::Progress, "rm_cmd = rm %s\n", _copy.c_str());
        unlink(_copy.c_str());
        return std::move(_text);
    }

private:
    string _text;
    const string _copy;
};

string tailHeading(int lines, const string& name)
{
    return formatted("***** The last %d lines of the \"%s\" logfile follow: *****\n\n", lines, name.c_str());
}

void send(const char* kind, const string& subject, const string& body)
{
    dprintfx(Debug::Progress, "Sending %s to %s \n", kind, join(settings().administrators).c_str());
    LocalMailer(settings().administrators, subject).append(body).send();
}

} // namespace

string lastLines(const string& path, int lines)
{
    const FileDesc file = FileDesc::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    string tail;
    long lineEnds = 0;
    for (off_t start = file && lines > 0 ? lseek(file.fd(), 0, SEEK_END) : 0; start > 0 && lineEnds <= lines;) {
        char block[BlockSize];
        const off_t length = std::min(start, BlockSize);
        if (pread(file.fd(), block, length, start -= length) != length)
            break;
        lineEnds += std::count(block, block + length, '\n');
        tail = string(block, length) + tail;
    }
    for (int index = tail.length() - 2; index >= 0; --index)
        if (tail[index] == '\n' && --lines == 0)
            return tail.substr(index + 1);
    return tail;
}

void mail_to_admin(const string& subject, const string& message, int lines)
{
    const Traced traced("Master::mail_to_admin");
    if (settings().administrators.empty())
        return;
    string body = message + "\n\n";
    if (const string& log = settings().master.log; lines > 0) {
        body += tailHeading(lines, log) + LogTail(log, lines, ".temp1").take();
        body.appendf("\n ***** End of the last %d lines of the \"%s\"  *****\n\n", lines, log.c_str());
    }
    send("mail", subject, body);
}

void obituary(const string& death, const string& name, const string& log)
{
    const Traced traced("Master::obituary");
    const int lines = settings().obituaryLines;
    LogTail tail(log, lines, ".temp");
    if (!settings().publishObituaries || settings().administrators.empty())
        return;
    string body = death + "\n\n" + tailHeading(lines, name) + tail.take();
    body.appendf("\n ***** End of the last %d lines of the \"%s\" logfile *****\n\n", lines, name.c_str());
    send("obituary", ProblemSubject, body);
}

void mail_exceeded_restarts_per_hour(const string& name, int limit)
{
    const Traced traced("Master::mail_exceeded_restarts_per_hour");
    if (!settings().administrators.empty())
        send("mail", ProblemSubject,
             formatted("HELP!\n\nThe Corval_master Daemon on [%s] has exceeded %d restarts/hour for [%s]\n"
                       "Corvalle will be terminated.\n",
                       localHostName().c_str(), limit, name.c_str()));
    dprintfx(Debug::Always, "%s daemon exceeded Restarts_Per_Hour\n", name.c_str());
    dprintfx(Debug::Always, "Corvalle will be terminated.\n");
}

} // namespace master
