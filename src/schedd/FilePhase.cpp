// Sending, receiving, copying and deleting the user's files. A destination gets its name only when it is complete.
#include "schedd/QvUserProxy.h"
#include "util/Debug.h"
#include "util/Files.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace schedd {

namespace {

// The temporary file must lie in the destination's own directory, because rename() cannot move a
// file to another file system. For a directory of "/u/a" the prefix is "/u/a/", and process 4711
// gets a name such as "/u/a/4711.k3Xq9b".
string besideDestination(const string& destination)
{
    return dirname_qv(destination) + '/';
}

// Compares device and inode, so two paths, hard links or a symbolic link to the same file count as
// equal. If either stat fails, as for a destination that does not exist yet, the answer is false.
bool isSameFile(const string& left, const string& right)
{
    struct stat one {};
    struct stat other {};
    return stat(left.c_str(), &one) == 0 && stat(right.c_str(), &other) == 0 && one.st_dev == other.st_dev &&
           one.st_ino == other.st_ino;
}

// Reads errno, so it must be called straight after the failed write or close, before another call
// can change it.
string cannotWrite(const string& destination, const TemporaryFile& file)
{
    return formatted(
        "%1$s encountered an error trying to write file %2$s (temporary for %3$s), rc = %4$d, errno = %5$d (%6$s).\n",
        dprintf_command(), file.name(), destination.c_str(), -1, errno, errorText(errno));
}

// Throws QvError.
void directCopy(const string& source, const string& destination)
{
    // Keeps the permission, set-user-id and set-group-id bits, and drops the file type and the
    // sticky bit: 0104755 gives 04755, and 0101755 gives 0755.
    constexpr mode_t KeptBits = 06777;
    const char* const program = dprintf_command();
    dprintfx(Debug::Progress, "%s: Copying source file, %s, to destination file, %s.\n", __PRETTY_FUNCTION__,
             visible(source).c_str(), visible(destination).c_str());
    FileDesc from = FileDesc::open(source.c_str(), O_RDONLY);
    // The status comes from the open descriptor, so the mode belongs to the very file being read,
    // even if the path is replaced meanwhile.
    struct stat status {};
    if (!from || fstat(from.fd(), &status) != 0)
        throw QvError(formatted("%1$s is unable to open input file %2$s, errno = %3$d (%4$s).\n", program,
                                source.c_str(), errno, errorText(errno)));
    TemporaryFile to(besideDestination(destination), status.st_mode & KeptBits);
    if (!to)
        throw QvError(formatted("%1$s is unable to open output file %2$s (temporary for %3$s), errno = %4$d (%5$s).\n",
                                program, to.name(), destination.c_str(), errno, errorText(errno)));
    dprintfx(Debug::Progress, "%s: Created temporary file, %s, for initial output.\n", __PRETTY_FUNCTION__,
             visible(to.name()).c_str());

    char block[64 * 1024];
    ssize_t count = 0;
    // Zero ends the loop at the end of the file and a negative count ends it on an error, which is
    // told apart below. A throw from here on leaves the destination untouched, and the destructor
    // of the temporary file removes the partial copy.
    while ((count = from.read(block, sizeof block)) > 0)
        if (!to.writeAll(block, count))
            throw QvError(cannotWrite(destination, to));
    if (count < 0)
        throw QvError(
            formatted("%1$s encountered an error trying to read file %2$s, rc = %3$zd, errno = %4$d (%5$s).\n", program,
                      source.c_str(), count, errno, errorText(errno)));
    // A network file system reports a full quota only now.
    if (to.close() != 0)
        throw QvError(cannotWrite(destination, to));

    dprintfx(Debug::Progress, "%s: Renaming temporary file, %s, to destination file, %s.\n", __PRETTY_FUNCTION__,
             visible(to.name()).c_str(), visible(destination).c_str());
    // The rename replaces an existing destination in one step, so a reader finds either the old
    // file or the complete new one.
    if (!to.renameTo(destination))
        throw QvError(formatted("%1$s cannot rename %2$s to %3$s. errno = %4$d.\n", program, to.name(),
                                destination.c_str(), errno));
}

} // namespace

// Reads the name lists, does one kind of work chosen by the options, and closes with one
// acknowledgement of the whole through finish. The return value becomes a different exit code for
// each kind of work that can fail.
QvUserProxy::ExitCode QvUserProxy::transferFiles()
{
    // Failed and Severe differ in what the daemon is sent, but give the same exit code.
    const auto finish = [this](Result result, ExitCode failure) {
        acknowledge(result);
        return result == Succeeded ? Done : failure;
    };
    // Stops at the first file that does not succeed, so later names are not tried. An empty list
    // succeeds.
    const auto eachOf = [this](const Vector<string>& names, Result (QvUserProxy::*transfer)(const string&)) {
        for (const string& name : names)
            if (const Result result = (this->*transfer)(name); result != Succeeded)
                return result;
        return Succeeded;
    };
    if (!getFileLists()) {
        _message = formatted("%s: 2539-863 Cannot read vector of filenames from the Schedd.\n", dprintf_command());
        return finish(Failed, ListsNotRead);
    }
    // has() is true if one of the given flags is set, so has(Read | Write) would not do here. The
    // pair must also be tested before the single flags, or a local copy would be taken for a
    // sending.
    if (_options.has(ProxyOptions::Read) && _options.has(ProxyOptions::Write))
        return finish(localFileCopy(), CopyFailed);
    if (_options.has(ProxyOptions::Read))
        return finish(eachOf(source_file_list, &QvUserProxy::writeFileToPipe), SendingFailed);
    if (_options.has(ProxyOptions::Write))
        return finish(eachOf(dest_file_list, &QvUserProxy::readFileFromPipe), ReceivingFailed);
    // Reached with neither Read nor Write. Without Delete as well, the list was not read and is
    // empty, so nothing is unlinked.
    return finish(deleteFiles(), DeletingFailed);
}

// The lists share one record, in the order read, write, delete, and a list is expected only if its
// flag is set. Both ends must agree on this, or the names of one list would be taken for another.
// The first failure stops the chain, and the record is skipped to its end once, after the last
// list.
bool QvUserProxy::getFileLists()
{
    const auto read = [this](ProxyOptions::Flag flag, const string& heading, Vector<string>& names) {
        if (!_options.has(flag))
            return true;
        dprintfx(Debug::Progress, "%s", heading.c_str());
        return input_stream.get(names);
    };
    return read(ProxyOptions::Read, "Reading names of files to read.\n", source_file_list) &&
           read(ProxyOptions::Write, formatted("%s: Reading names of files to write.\n", __PRETTY_FUNCTION__),
                dest_file_list) &&
           read(ProxyOptions::Delete, "Reading names of files to delete.\n", delete_file_list) &&
           input_stream.skiprecord();
}

// The message text goes out with Failed alone; with Severe the daemon gets just the number, and
// the text is left in the log. If sending fails, that is logged and the caller's result stands.
void QvUserProxy::acknowledge(Result result)
{
    dprintfx(Debug::Progress, "Sending acknowledgement(%d).\n", result);
    if (result != Succeeded)
        dprintfx(Debug::Always, "Sending acknowledgement message (%s).\n", visible(stripped(_message)).c_str());
    if (!(result == Failed ? output_stream.sendRecord(result, _message) : output_stream.sendRecord(result)))
        dprintfx(Debug::Always, "%s: Unable to send acknowledgement to Schedd.\n", __PRETTY_FUNCTION__);
}

// Adds the transfer's explanation to _message, which a later acknowledge sends or logs. An outcome
// other than Done and FileFailed counts as Severe.
QvUserProxy::Result QvUserProxy::resultOf(const NetFile& transfer, NetFile::Outcome outcome)
{
    _message += transfer.explain();
    return outcome == NetFile::Done ? Succeeded : outcome == NetFile::FileFailed ? Failed : Severe;
}

// Sends a flag of 1 or 0 before any data. The flag goes out even if the file could not be opened,
// so that the daemon knows whether contents follow.
QvUserProxy::Result QvUserProxy::writeFileToPipe(const string& source)
{
    const char* const name = source.c_str();
    FileDesc file = FileDesc::open(name, O_RDONLY);
    // The message is built before the flag is sent, while errno still belongs to the failed open.
    if (!file)
        _message.appendf("%s: 2539-868 Cannot open the input file %s, errno = %d (%s).\n", dprintf_command(), name,
                         errno, errorText(errno));
    dprintfx(Debug::Progress, "Step 1: Writing ready to send flag to Schedd for file %s.\n", visible(name).c_str());
    if (!output_stream.sendRecord(int{file.isOpen()})) {
        dprintfx(Debug::Always, "%s: Unable to send ready to send flag to Schedd for file %s.\n", __PRETTY_FUNCTION__,
                 visible(name).c_str());
        return Failed;
    }
    if (!file)
        return Failed;
    dprintfx(Debug::Progress, "%s: Step 3: Writing file %s.\n", __PRETTY_FUNCTION__, visible(name).c_str());
    NetFile transfer(output_stream, file, source);
    return resultOf(transfer, transfer.send());
}

// Creates the temporary file, sends a flag that says whether it is open, takes the contents and
// acknowledges this one file. Unless receiveInto has renamed the file, its destructor removes it
// on return.
QvUserProxy::Result QvUserProxy::readFileFromPipe(const string& destination)
{
    const char* const name = destination.c_str();
    TemporaryFile file(besideDestination(destination), 0700);
    const bool created = file.isOpen();
    if (created)
        dprintfx(Debug::Progress, "%s: Writing temp file %s for dest file %s.\n", __PRETTY_FUNCTION__,
                 visible(file.name()).c_str(), visible(name).c_str());
    else
        _message.appendf("%s: 2539-866 Cannot open output file %s (temporary for %s), errno = %d (%s).\n",
                         dprintf_command(), file.name(), name, errno, errorText(errno));
    dprintfx(Debug::Progress, "Step2: Writing ready to receive flag to Schedd for file %s.\n", visible(name).c_str());
    if (!output_stream.sendRecord(int{created})) {
        dprintfx(Debug::Always, "%s: Unable to send ready to receive flag to Schedd for file %s.\n",
                 __PRETTY_FUNCTION__, visible(name).c_str());
        return Failed;
    }
    // The daemon expects a 1 after a refusal too; the final acknowledgement tells it the reason.
    const Result result = created ? receiveInto(file, destination) : Failed;
    // Severe is sent as Failed here, with the message, while the caller still gets Severe. After
    // such a transfer the daemon reads Failed with the text for this file, then Severe without
    // text from the final acknowledgement.
    acknowledge(!created || result == Succeeded ? Succeeded : Failed);
    return result;
}

// The order is receive, close, rename. The close comes first because it can still report a write
// error, and a file that failed there must not get its final name.
QvUserProxy::Result QvUserProxy::receiveInto(TemporaryFile& file, const string& destination)
{
    NetFile transfer(input_stream, file, destination);
    if (const Result result = resultOf(transfer, transfer.receiveFile()); result != Succeeded)
        return result;
    if (file.close() != 0)
        _message += cannotWrite(destination, file);
    else if (!file.renameTo(destination))
        _message.appendf("%1$s cannot rename %2$s to %3$s. errno = %4$d. (%5$s).\n", dprintf_command(), file.name(),
                         destination.c_str(), errno, errorText(errno));
    else
        return Succeeded;
    return Failed;
}

// Goes on after a failure and gathers a line for each. A file that is already gone counts as a
// failure too. Success means an empty _message, so nothing may have been added to it before this
// call.
QvUserProxy::Result QvUserProxy::deleteFiles()
{
    for (const string& name : delete_file_list)
        if (unlink(name.c_str()) != 0)
            _message.appendf("2539-865 The unlink of file %s failed, errno=%d [%s].\n", name.c_str(), errno,
                             errorText(errno));
    return _message.empty() ? Succeeded : Failed;
}

// A failure takes back the copies made before it; later ones stay.
QvUserProxy::Result QvUserProxy::localFileCopy()
{
    // Sources and destinations are paired by index, so unequal lists are refused before anything
    // is copied.
    if (source_file_list.size() != dest_file_list.size()) {
        _message =
            formatted("2539-864 The number of source files %d does not match the number of destination files %d.\n",
                      source_file_list.size(), dest_file_list.size());
        dprintfx(Debug::Always, "(VOZAZE) %s: %s\n", __PRETTY_FUNCTION__, visible(stripped(_message)).c_str());
        return Failed;
    }
    // written holds the finished copies in order, and toTakeBack is how many of them preceded the
    // latest failure. If A and B succeed, C fails and D succeeds, written is A, B, D and
    // toTakeBack is 2: A and B are unlinked and D stays. If E then fails, toTakeBack becomes 3 and
    // D goes too.
    Strings written;
    size_t toTakeBack = 0;
    for (int index = 0; index < source_file_list.size(); ++index) {
        const string& source = source_file_list[index];
        const string& destination = dest_file_list[index];
        if (source == destination)
            continue;
        try {
            // Must be asked before the copy, since the rename gives the destination a new inode.
            // With "a" and "./a" the destination is the source itself, and taking it back would
            // delete the user's only copy, so it is left out of written.
            const bool isItsSource = isSameFile(source, destination);
            directCopy(source, destination);
            if (!isItsSource)
                written.push_back(destination);
        } catch (const QvError& error) {
            _message += error.explain();
            toTakeBack = written.size();
        }
    }
    for (size_t index = 0; index < toTakeBack; ++index)
        unlink(written[index].c_str());
    return _message.empty() ? Succeeded : Failed;
}

} // namespace schedd
