// Reading, changing and rewriting the file of registrations.
#include "resmgr/StoredRegistrations.h"

#include "resmgr/SpoolFile.h"

namespace resmgr {

namespace {

// Each operation here is an edit handed to change(), which takes _fileLock, reads the stored list,
// applies the edit, saves the list if the edit reports a change, and then puts it in place of the
// list in memory. Loading is an edit that changes nothing, and it must come first where the spool
// directory is not the default one.
constexpr SpoolFile::Kind RegistrationsFile{
    "scheduler_registrations", "rmdSchedulerRegistrationManager", "SchedulerRegistrations", "scheduler registrations",
    "Scheduler registration file is new and will be initialized to contain no registrations.\n"};

} // namespace

using Answer = RmRegistrationParms::Answer;

void rmdSchedulerRegistrationManager::loadSchedulerRegistrations(const string& spoolDirectory)
{
    _spool_directory = spoolDirectory;
    change("load", [](const SchedulerRegistrations& stored) {
        for (const SchedulerRegistration* const one : stored)
            dprintfx(Debug::Progress, "Scheduler <id=\"%s\", hostname=\"%s\", port=%d>\n", one->schedulerId.c_str(),
                     one->schedulerHostname.c_str(), one->schedulerPort);
        return false;
    });
}

Answer rmdSchedulerRegistrationManager::addSchedulerRegistration(const SchedulerRegistration& registration)
{
    return change("add", [&](SchedulerRegistrations& stored) {
        // Erasing first leaves one entry for the id, the new one, at the end of the list.
        stored.erase(registration.schedulerId);
        stored.insert_last(registration.copy());
        return true;
    });
}

Answer rmdSchedulerRegistrationManager::removeSchedulerRegistration(const string& schedulerId)
{
    return change("remove", [&](SchedulerRegistrations& stored) { return stored.erase(schedulerId); });
}

Answer rmdSchedulerRegistrationManager::change(const char* operation,
                                               const std::function<bool(SchedulerRegistrations&)>& edit)
{
    const WriteLock hold(_fileLock, "scheduler_registrations file");
    SpoolFile file(RegistrationsFile, _spool_directory);
    if (!file) {
        dprintfx(Debug::Always, "%sSchedulerRegistration() ERROR - Stream is not available.\n", operation);
        return Answer::Failed;
    }
    SchedulerRegistrations stored;
    file.load(stored);
    const bool changed = edit(stored);
    if (changed && !file.save(stored))
        return Answer::Failed;
    // Unchanged lists are taken over too: this is how loading fills the memory, and how entries
    // written by another manager arrive. After a failed save the memory keeps its old list.
    replaceSchedulerRegistrations(stored);
    return changed ? Answer::Done : Answer::NotRegistered;
}

} // namespace resmgr
