// Reading, rewriting and restoring the master configuration file.
#include "commands/qvrconfig/MasterConfigFile.h"

#include "commands/qvrconfig/Options.h"
#include "db/Cfgloc.h"
#include "util/Debug.h"
#include "util/Files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace qvrconfig {

namespace {

// Reads the master configuration file once, on construction, and keeps that text both for lookups
// and as the copy to restore. nameDatabase computes the new text with rewrittenFor and writes it
// through replace; rollBack writes the kept text back if an existing file was changed. Lookups
// therefore do not see what nameDatabase wrote.
constexpr mode_t NewFileMode = 0644;

// In small letters; empty for a line that has none.
string keywordOf(const string& line)
{
    // A line without an equals sign counts as a keyword as a whole.
    return isCommentOrBlank(line) ? string() : lowerCase(stripped(line.substr(0, line.find('='))));
}

template <class Test>
string commentedOut(const string& text, Test isObsolete)
{
    string result;
    // Each line is written back with a line end, so a setting can be appended even if the last
    // line had none. Comments have an empty keyword and do not get a second mark.
    for (const string& line : linesOf(text))
        result += (isObsolete(keywordOf(line)) ? "#" : "") + line + '\n';
    return result;
}

} // namespace

bool isCommentOrBlank(const string& line)
{
    const string text = stripped(line);
    return text.empty() || text[0] == '#';
}

QvError cannotCreate(const string& path, const char* who)
{
    return QvError(formatted("%1$s: 2512-409 unable to create file %2$s.\n", who ? who : cmdName, path.c_str()));
}

MasterConfigFile::MasterConfigFile(string path) : _path(std::move(path))
{
    if (stat(_path.c_str(), &_status) != 0) {
        // A missing file is no error: the status is filled in by hand, because replace takes owner
        // and mode from it for the file it makes.
        if (errno != ENOENT)
            throw QvError(formatted("%1$s: 2512-030 Cannot stat file %2$s.\n", cmdName, _path.c_str()));
        _status = {};
        _status.st_mode = NewFileMode;
        _status.st_uid = geteuid();
        _status.st_gid = getegid();
    } else if (!(_original = readFile(_path))) {
        throw QvError(formatted("%s: Cannot read %s: %s.\n", cmdName, _path.c_str(), errorText(errno)));
    }
    dprintfx(Debug::Database, "DEBUG - The Corvalle master configuration file %s.\n",
             exists() ? "exists" : "does not exist");
}

string MasterConfigFile::get_config_value(std::string_view keyword) const
{
    // The last setting of a keyword wins, even an empty one. The value starts after the first
    // equals sign, so "A = b=c" gives "b=c".
    string value;
    for (const string& line : linesOf(_original.value_or(string())))
        if (line.contains('=') && equalIgnoringCase(keywordOf(line), keyword))
            value = stripped(line.substr(line.find('=') + 1));
    return value;
}

string MasterConfigFile::dataSource() const
{
    const string value = get_config_value("CorvalDB");
    return equalIgnoringCase(value, "none") ? string() : value;
}

void MasterConfigFile::nameDatabase(const string& dsn)
{
    // _changed stays false on this path, which is why rollBack leaves a new file alone.
    if (!exists()) {
        dprintfx(Debug::Database, "DEBUG - Creating /etc/Corval.cfg ...\n");
        if (!replace("CorvalUserid = corval\nCorvalGroupid = corval\nCorvalDB = " + dsn + '\n'))
            throw cannotCreate(_path);
        dprintfx(Debug::Database, "DEBUG - /etc/Corval.cfg is created.\n");
    } else if (const string text = rewrittenFor(dsn); text != *_original && !(_changed = replace(text))) {
        throw cannotCreate(_path);
    }
}

string MasterConfigFile::rewrittenFor(const string& dsn) const
{
    string text = *_original;
    dprintfx(Debug::Database, "DEBUG - extract configure value of CorvalDB from %s ...\n", _path.c_str());
    if (const string named = get_config_value("CorvalDB"); equalIgnoringCase(named, dsn)) {
        dprintfx(Debug::Database, "DEBUG - CorvalDB is configured to %s, and match with the configuration in %s.\n",
                 named.c_str(), CfglocPath);
    } else {
        if (named.empty())
            dprintfx(Debug::Database, "DEBUG - CorvalDB is not configured, and will be configured to %s in %s.\n",
                     dsn.c_str(), _path.c_str());
        else
            dprintfx(Debug::Database, "DEBUG - CorvalDB is configured to %s, and will be changed to %s.\n",
                     named.c_str(), dsn.c_str());
        // Matches any keyword that contains the name, in any case. "CorvalDB = OLD" becomes
        // "#CorvalDB = OLD", and the new setting goes to the end of the file.
        text = commentedOut(text, [](const string& keyword) { return keyword.contains("corvaldb"); }) +
               "CorvalDB = " + dsn + '\n';
    }

    if (const string configFile = get_config_value("CorvalConfig"); !configFile.empty()) {
        // The second test keeps a CorvalConfigShmKey setting in force, since its name contains the
        // first one.
        text = commentedOut(text, [](const string& keyword) {
            return keyword.contains("corvalconfig") && !keyword.contains("corvalconfigshmkey");
        });
        dprintfx(Debug::Database, "DEBUG - configure CorvalConfig = %s is commented in %s.\n", configFile.c_str(),
                 _path.c_str());
    }
    return text;
}

void MasterConfigFile::rollBack()
{
    // Clearing the flag first makes a second call do nothing. A set flag also means that _original
    // has a value.
    if (!std::exchange(_changed, false))
        return;
    // A failure is printed, not thrown, so the caller can still return the exit code of the first
    // failure.
    if (replace(*_original))
        dprintfx(Debug::Database, "DEBUG - %s is roll-back.\n", _path.c_str());
    else
        dprintfx(Debug::Error, "%s", cannotCreate(_path).explain().c_str());
}

// A symbolic link stays one.
bool MasterConfigFile::replace(const string& content) const
{
    char resolved[PATH_MAX];
    // Renaming onto the link's target leaves the link in place. For a file that does not exist yet
    // realpath fails, and the path is used as given.
    const string target = realpath(_path.c_str(), resolved) ? string(resolved) : _path;
    // The draft lies in the target's directory because rename cannot cross file systems.
    string draft = target + ".XXXXXX";
    FileDesc file(mkostemp(draft.data(), O_CLOEXEC));
    if (!file)
        return false;
    // The order matters: fchown may clear set-id bits, so the mode comes after it, and fsync puts
    // the content on disk before rename makes it visible. ALLPERMS drops the file type bits from
    // the mode. The first step that fails leads to the unlink below.
    if (file.writeAll(content.c_str(), content.length()) && fchown(file.fd(), _status.st_uid, _status.st_gid) == 0 &&
        fchmod(file.fd(), _status.st_mode & ALLPERMS) == 0 && fsync(file.fd()) == 0 &&
        rename(draft.c_str(), target.c_str()) == 0)
        return true;
    unlink(draft.c_str());
    return false;
}

} // namespace qvrconfig
