// The step's state, its reports, and what is kept in the status file.
#include "starter/StatusMgr.h"

#include "starter/Messages.h"

namespace starter {

namespace {

TaskInstance::state_code taskStateFor(Status::state_code state)
{
    switch (state) {
    case Status::STATE_REJECTED:
        return TaskInstance::STATE_REJECTED;
    case Status::STATE_REMOVED:
        return TaskInstance::STATE_REMOVED;
    case Status::STATE_VACATED:
        return TaskInstance::STATE_VACATED;
    case Status::STATE_CANCELED:
        return TaskInstance::STATE_CANCELED;
    default:
        return TaskInstance::STATE_COMPLETED;
    }
}

} // namespace

StatusMgr::StatusMgr(Step& step, StatusFile& statusFile, Reporter reporter)
    : the_step(step),
      status_rec(step.addMachine(QvMachine::local())),
      status_file(statusFile),
      _report(std::move(reporter)),
      _tasks(step)
{}

bool StatusMgr::isTerminated() const
{
    return Status::isTerminated(currentState());
}

void StatusMgr::changeStepState(State state)
{
    if (isPreempted()) {
        dprintfx(Debug::Daemon, "%s Step is in preempted state. Previous status changed from %s to %s.\n", step_id,
                 Status::stateName(previous_state), Status::stateName(state));
        previous_state = state;
    } else {
        dprintfx(Debug::Daemon, "%s Step status changed from %s to %s.\n", step_id, stateName(),
                 Status::stateName(state));
        status_rec.state = state;
    }
}

void StatusMgr::changeAndReport(State state)
{
    if (state == currentState())
        return;
    changeStepState(state);
    reportUnlessPreempted();
}

bool StatusMgr::reportUnlessPreempted()
{
    return isPreempted() || _report(status_rec);
}

void StatusMgr::leavePreemption()
{
    status_rec.state = currentState();
}

void StatusMgr::stepTerminated(State state)
{
    if (isTerminated())
        return;
    changeStepState(state);
    leavePreemption();
    _tasks.setTasksStatus(taskStateFor(state));
}

void StatusMgr::stepTerminated(const string& message, State state)
{
    stepTerminated(state);
    recordError(message);
}

void StatusMgr::stepSuspended()
{
    if (currentState() != Status::STATE_SUSPENDED)
        status_rec.rememberedState = currentState();
    changeAndReport(Status::STATE_SUSPENDED);
}

void StatusMgr::stepResumed()
{
    if (currentState() == Status::STATE_SUSPENDED)
        changeStepState(status_rec.rememberedState);
    reportUnlessPreempted();
}

void StatusMgr::stepPreempt()
{
    if (isPreempted() || isTerminated())
        return;
    previous_state = status_rec.state;
    changeStepState(Status::STATE_PREEMPTED);
    _report(status_rec);
}

void StatusMgr::stepUnpreempt()
{
    if (!isPreempted())
        return;
    leavePreemption();
    if (!isTerminated())
        _report(status_rec);
}

void StatusMgr::stepComplete()
{
    status_rec.setStarterRusage();
    leavePreemption();
    _report(status_rec);
}

void StatusMgr::recordError(const string& message)
{
    status_rec.setMessage(message, Status::MSG_ERROR);
    // Most messages end in their own line end; the log line gets one only. Many carry what the user chose.
    std::string_view line = message;
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    dprintfx(Debug::Always, "%s %s\n", step_id, visible(line).c_str());
}

void StatusMgr::credentialError(const string& message)
{
    credential_error = true;
    status_rec.setMessage(message, Status::MSG_ERROR);
}

void StatusMgr::softLimitExceeded(const string& message, int processCount)
{
    soft_limit_exceeded |= processCount > 0;
    recordError(message);
}

void StatusMgr::runEpilog(bool due)
{
    run_epilog = due;
    status_file.save(StatusFile::RUN_EPILOG, due);
}

void StatusMgr::runUeEpilog(bool due)
{
    run_ue_epilog = due;
    status_file.save(StatusFile::RUN_UE_EPILOG, due);
}

void StatusMgr::rsetAllocated(const string& names)
{
    free_rsets = true;
    rset_list = names;
    status_file.save(StatusFile::FREE_RSET, true);
    status_file.save(StatusFile::RSET_LIST, names);
}

void StatusMgr::rsetFreed()
{
    free_rsets = false;
    status_file.save(StatusFile::FREE_RSET, false);
}

void StatusMgr::switchTableLoaded(const std::vector<AdapterWindow>& table, int lid)
{
    status_file.save(StatusFile::SWITCH_TABLE, true);
    for (const AdapterWindow& window : table) {
        if (window.lid != lid)
            continue;
        status_file.save(StatusFile::WINDOW, formatted("%d %d", window.wid, window.lid));
        window_list.push_back(window);
    }
}

void StatusMgr::switchTableUnloaded()
{
    status_file.save(StatusFile::SWITCH_TABLE, false);
}

std::vector<int> StatusMgr::adapterWindowList(int lid) const
{
    std::vector<int> windows;
    for (const AdapterWindow& window : window_list)
        if (window.lid == lid)
            windows.push_back(window.wid);
    return windows;
}

bool StatusMgr::saveScheddHost(const string& host)
{
    return status_file.save(StatusFile::SCHEDD_HOST, host) == StatusFile::STATUS_FILE_OK;
}

bool StatusMgr::restore()
{
    const auto flag = [this](StatusFile::status_data key, bool& value) {
        int saved = 0;
        const bool read = status_file.restore(key, saved) == StatusFile::STATUS_FILE_OK;
        value = saved != 0;
        return read;
    };
    bool unload_switch_table = false;
    return flag(StatusFile::RUN_EPILOG, run_epilog) && flag(StatusFile::RUN_UE_EPILOG, run_ue_epilog) &&
           flag(StatusFile::SWITCH_TABLE, unload_switch_table) && (!unload_switch_table || restoreWindows()) &&
           flag(StatusFile::FREE_RSET, free_rsets) &&
           (!free_rsets || status_file.restore(StatusFile::RSET_LIST, rset_list) == StatusFile::STATUS_FILE_OK);
}

bool StatusMgr::restoreWindows()
{
    Strings saved;
    if (status_file.restore(StatusFile::WINDOW, saved) != StatusFile::STATUS_FILE_OK)
        return false;
    for (const string& text : saved)
        if (const Strings ids = split(text); ids.size() == 2)
            window_list.push_back({parseInt(ids[0]).value_or(0), parseInt(ids[1]).value_or(0)});
    return true;
}

} // namespace starter
