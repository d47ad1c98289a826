// The RAS file.
#include "fwork/RASModule.h"

#include "config/HostName.h"
#include "config/Settings.h"
#include "thread/Process.h"
#include "util/Debug.h"

#include <unistd.h>

namespace {

constexpr const char* LoadingProgram = "/usr/bin/qvrasmrg";
constexpr const char* Interpreter = "python";
constexpr long LoadingInterval = 10 * Second;

} // namespace

string RASMsg::toString() const
{
    // The message type is the index, so the order must follow RASMessageType_t: RAS_INFO is 2 and
    // gives "INFO".
    static constexpr const char* TypeNames[] = {"ERROR", "WARN", "INFO", "TRACE"};
    Strings fields{formatTime(time(nullptr), "%Y-%m-%d %H:%M:%S"),
                   TypeNames[msgtype],
                   eventID,
                   node,
                   reporter.empty() ? localHostName() + ':' + dprintf_command() : reporter,
                   subject,
                   message};
    // A "|" or a newline within a field would add a column or a line, and a reader could no longer
    // count on seven fields in one line.
    for (string& field : fields)
        field = join(split(field, "|\n"));
    return join(fields, "|") + '\n';
}

RASModule& RASModule::getDefRASModule()
{
    // The module is never deleted, so no destructor closes it at exit while another thread still
    // writes a record.
    static auto* const defaultRASModule = new RASModule();
    return *defaultRASModule;
}

void RASModule::configure(const char* fileName)
{
    const string& directory = settings().rasDirectory.empty() ? settings().logDirectory : settings().rasDirectory;
    const MutexLock hold(_lock);
    _log_path = directory + '/' + fileName;
    // With O_APPEND each write lands at the file's current end, even when another process has
    // added to it.
    _file = FileDesc::open(_log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    _ras_timer.update_interval(LoadingInterval);
}

void RASModule::finalize()
{
    // The timer's interval is cleared first; the last call then collects what was written since
    // the timer last ran.
    _ras_timer.update_interval(0);
    loadNewRecords();
}

bool RASModule::isEnvEnabled()
{
    const MutexLock hold(_lock);
    return _file.isOpen();
}

int RASModule::printMURVMsg(const RASMsg& message)
{
    // The record is built before the lock is taken, so formatting holds up no other thread.
    const string record = message.toString();
    const MutexLock hold(_lock);
    if (!_file || !_file.writeAll(record.c_str(), record.length()))
        return -1;
    _hasNewRecords = true;
    return record.length();
}

void RASModule::loadNewRecords()
{
    // Testing and clearing are one step: a record written after it sets the flag again and is left
    // for the next run. Read permission is enough, as the interpreter reads the program.
    if (!_hasNewRecords.exchange(false) || access(LoadingProgram, R_OK) != 0)
        return;
    // The lock keeps configure from changing the path while it is copied into the command.
    const MutexLock hold(_lock);
    ProcessArgs command = ProcessArgs::of({Interpreter, LoadingProgram, _log_path});
    command.user = settings().masterFile.uid;
    startInBackground(command, {});
}
