// A step's attributes, locks, references and state, and what it knows about its nodes.
#include "job/Step.h"

#include "job/Job.h"
#include "job/StateNames.h"
#include "sdo/Attribute.h"
#include "util/Debug.h"

namespace {

// The scheduler daemon writes a step to the history while it holds the step's lock.
bool isLockedByCaller(const QvStream* stream)
{
    // Without a stream there is no such transaction, so the answer is no and the lock is taken.
    // The three context methods below all ask this, so a lock that was skipped is also not
    // released.
    return stream && stream->routeFlag() == RouteFlag(QV_XactSchedd, QV_XactHistory, 0);
}

// Takes the first match in the order of the nodes and of the tasks within each; null when there is
// none, as for a step without nodes. No reference is taken for the caller, who relies on the
// step's lock to keep the task in place.
Task* findTask(const Step& step, bool master)
{
    for (const Node* const node : step.nodes)
        for (Task* const task : node->tasks)
            if (task->isMaster() == master)
                return task;
    return nullptr;
}

} // namespace

const AttributeTable& QvClusterAttribute::attributes() const
{
    static const AttributeTable table = AttributeTable::of<QvClusterAttribute>({
        ATTRIBUTE(QV_VarClusterAttributeName, &QvClusterAttribute::clusterName),
        ATTRIBUTE(QV_VarClusterAttributeMachines, &QvClusterAttribute::machines),
    });
    return table;
}

bool JobStep::matches(const Element& key) const
{
    int wanted = 0;
    // The conversion's result is tested first; otherwise a key that is not a number would leave
    // wanted at 0 and match step 0.
    return key.to_int(wanted) && wanted == number;
}

const AttributeTable& Step::attributes() const
{
    // The state is listed as the member itself, so a value stored through the table does not pass
    // through state(next): nothing is logged and no time is taken. That is why the previous state
    // and the entry time are attributes of their own. Entries with two pointers name a Lazy part
    // of the step first and then the member inside it. The pointer to the job is not listed.
    static const AttributeTable table = AttributeTable::of<Step>({
        ATTRIBUTE(QV_VarStepId, &Step::id),
        ATTRIBUTE(QV_VarStepNumber, &Step::number),
        ATTRIBUTE(QV_VarStepName, &Step::name),
        ATTRIBUTE(QV_VarStepVars, &Step::stepVars),
        ATTRIBUTE(QV_VarStepMode, &Step::mode),
        ATTRIBUTE(QV_VarStepState, &Step::_state),
        ATTRIBUTE(QV_VarStepPreviousState, &Step::_previousState),
        ATTRIBUTE(QV_VarStepStateEnteredTime, &Step::stateEnteredTime),
        ATTRIBUTE(QV_VarStepFlags, &Step::flags),
        ATTRIBUTE(QV_VarStepSharing, &Step::sharing),
        ATTRIBUTE(QV_VarStepUmask, &Step::umask),
        ATTRIBUTE(QV_VarStepEligibleTime, &Step::eligibleTime),
        ATTRIBUTE(QV_VarStepDispatchTime, &Step::dispatchTime),
        ATTRIBUTE(QV_VarStepStartTime, &Step::startTime),
        ATTRIBUTE(QV_VarStepCompletionDate, &Step::completed),
        ATTRIBUTE(QV_VarStepCompletionCode, &Step::rc),
        ATTRIBUTE(QV_VarStepStartCount, &Step::startCount),
        ATTRIBUTE(QV_VarStepCheckpointing, &Step::checkpointing),
        ATTRIBUTE(QV_VarStepPreemptable, &Step::preemptable),
        ATTRIBUTE(QV_VarStepUsage, &Step::stepUsage),
        ATTRIBUTE(QV_VarStepNodes, &Step::nodes),
        ATTRIBUTE(QV_VarStepMachines, &Step::machines),
        ATTRIBUTE(QV_VarStepRSet, &Step::rset),
        ATTRIBUTE(QV_VarStepTorvexBlock, &Step::torvex),

        ATTRIBUTE(QV_VarStepResourceReqs, &Step::details, &Details::resourceReqs),
        ATTRIBUTE(QV_VarStepAdapterReqs, &Step::details, &Details::adapterReqs),
        ATTRIBUTE(QV_VarStepNetworkUsages, &Step::details, &Details::networkUsages),
        ATTRIBUTE(QV_VarStepNumberOfNetworks, &Step::details, &Details::number_of_networks),
        ATTRIBUTE(QV_VarStepDependency, &Step::details, &Details::dependency),
        ATTRIBUTE(QV_VarStepTaskGeometry, &Step::details, &Details::taskGeometry),
        ATTRIBUTE(QV_VarStepMonitorProgram, &Step::details, &Details::monitorProgram),
        ATTRIBUTE(QV_VarStepMonitorArguments, &Step::details, &Details::monitorArguments),
        ATTRIBUTE(QV_VarStepTopologyGroup, &Step::details, &Details::topologyGroup),
        ATTRIBUTE(QV_VarStepTopologyRequirement, &Step::details, &Details::topologyRequirement),
        ATTRIBUTE(QV_VarStepIslandCounts, &Step::details, &Details::islandCounts),
        ATTRIBUTE(QV_VarStepPsid, &Step::details, &Details::psid),
        ATTRIBUTE(QV_VarStepPreemptWaitList, &Step::details, &Details::preemptWaitList),
        ATTRIBUTE(QV_VarStepPreemptionCount, &Step::details, &Details::preemptionCount),
        ATTRIBUTE(QV_VarStepHoldUntil, &Step::details, &Details::holdUntil),
        ATTRIBUTE(QV_VarStepLastGoodCkptStartTime, &Step::details, &Details::lastGoodCkptStartTime),
        ATTRIBUTE(QV_VarStepStartMailText, &Step::details, &Details::startMailText),
        ATTRIBUTE(QV_VarStepDstgInExitCode, &Step::details, &Details::dstgInExitCode),
        ATTRIBUTE(QV_VarStepFanOut, &Step::details, &Details::fanOut),
        ATTRIBUTE(QV_VarStepTrace, &Step::details, &Details::trace),
        ATTRIBUTE(QV_VarStepTaskMigration, &Step::details, &Details::taskMigrationInProgress),
        ATTRIBUTE(QV_VarStepAdapterPreemptable, &Step::details, &Details::isAdapterPreemptable),
        ATTRIBUTE(QV_VarStepScaleAcrossClusters, &Step::details, &Details::scaleAcrossClusters),

        ATTRIBUTE(QV_VarStepEnergyFlags, &Step::energy, &Energy::flags),
        ATTRIBUTE(QV_VarStepEnergyTag, &Step::energy, &Energy::tag),
        ATTRIBUTE(QV_VarStepCpuFrequency, &Step::energy, &Energy::cpuFrequency),
        ATTRIBUTE(QV_VarStepPowerPerMachine, &Step::energy, &Energy::powerPerMachine),
        ATTRIBUTE(QV_VarStepEstimatedTime, &Step::energy, &Energy::estimatedTime),
        ATTRIBUTE(QV_VarStepPerfDegradation, &Step::energy, &Energy::perfDegradation),
        ATTRIBUTE(QV_VarStepEnergySaving, &Step::energy, &Energy::energySaving),
    });
    return table;
}

void Step::contextLock(QvStream* stream)
{
    if (!isLockedByCaller(stream))
        acquireTraced(lock(), WriteLockType, {id.c_str(), LockName::Step}, std::source_location::current());
}

void Step::contextReadLock(QvStream* stream)
{
    if (!isLockedByCaller(stream))
        acquireTraced(lock(), ReadLockType, {id.c_str(), LockName::Step}, std::source_location::current());
}

void Step::contextUnLock(QvStream* stream)
{
    // The stream must give the same answer as it did when locking, or a lock is released that was
    // never taken, or one stays held.
    if (!isLockedByCaller(stream))
        releaseTraced(lock(), {id.c_str(), LockName::Step}, std::source_location::current());
}

int Step::get_ref(const char* label)
{
    const int count = JobStep::get_ref(label);
    // A null label is replaced because printing a null string with %s is undefined.
    dprintfx(Debug::References, "+REF(STEP): %s: count incremented to %d, label %s%s.\n", id.c_str(), count,
             label ? label : "NULL", referenceTraceSuffix().c_str());
    return count;
}

int Step::rel_ref(const char* label)
{
    // With tracing off, the copies below are not made.
    if (!debugOn(Debug::References))
        return JobStep::rel_ref(label);
    // The step may be gone when the line is written.
    const string stepId = id;
    // Fetched before the count drops, since it is a virtual call on the step itself.
    const string suffix = referenceTraceSuffix();
    // After this call no member may be used, only the copies.
    const int count = JobStep::rel_ref(label);
    dprintfx(Debug::References, "-REF(STEP): %s: count decremented to %d, label %s%s.\n", stepId.c_str(), count,
             label ? label : "NULL", suffix.c_str());
    return count;
}

string Step::resmgrid() const
{
    // Reads the job pointer, so the job's lock is needed too. A step "h.12.0" whose scheduler host
    // is "s" gives "h.12.0@s"; one without a job gives its id alone.
    return job() ? id + '@' + job()->scheddHost : id;
}

void Step::state(state_code next)
{
    // Reporting the same state again keeps the previous state and the time at which the present
    // one began.
    if (next == _state)
        return;
    // Logged before the change, while the previous and current states are both still there: a step
    // that went from IDLE to PENDING and now starts shows IDLE, PENDING, STARTING.
    dprintfx(Debug::Progress, "QV: Step %s: state change %s(old)->%s(cur)->%s(new)\n", id.c_str(),
             stateName(_previousState), stateName(_state), stateName(next));
    _previousState = std::exchange(_state, next);
    stateEnteredTime = time(nullptr);
}

const char* Step::stateName(state_code code)
{
    return nameAmong(StepStateNames, code);
}

bool Step::isRunningLike() const
{
    // Relies on the order of the codes: 1 to 7 and 20 to 26 count, so a preempted step does, while
    // IDLE, HOLD and the states from COMPLETED to NOTQUEUED do not. A new code inside either range
    // would count too.
    return (_state >= STATE_PENDING && _state <= STATE_VACATE_PENDING) ||
           (_state >= STATE_PREEMPTED && _state <= STATE_MIGRATE_TERMINATING);
}

bool Step::isDstgDependent() const
{
    // The flag is tested first, so the options are read only for a step that has it.
    return stepVars.has(STEPVARS_FLAG_DSTG_DEPENDENT) && !stepVars.options->dstgDependency.empty();
}

void Step::setExitCodeForDstgSteps()
{
    // Copies rc as it is now, so rc must be set before the call. Steps without the flag keep their
    // details untouched.
    if (stepVars.has(STEPVARS_FLAG_STAGE_IN))
        details.edit().dstgInExitCode = rc;
}

Task* Step::masterTask() const
{
    return findTask(*this, true);
}

Task* Step::getAnyNonMasterTask() const
{
    return findTask(*this, false);
}

string Step::masterTaskMachine() const
{
    const Task* const master = masterTask();
    const TaskInstance* const instance = master ? master->getFirstTaskInstance() : nullptr;
    // Empty in two cases: no master task, or a master task without an instance.
    return instance ? instance->machine : string();
}

int Step::nodeCount() const
{
    int count = 0;
    // Adds up the nodes' machine lists without comparing them, so a machine that is in two nodes
    // counts twice. Nodes of 2 and 3 machines give 5.
    for (const Node* const node : nodes)
        count += node->machines->size();
    return count;
}

int Step::taskInstanceCount() const
{
    int count = 0;
    // The comparison adds 1 or 0 for each instance.
    traverseTaskInstances([&](const TaskInstance& instance) { count += instance.id != TaskInstance::MasterId; });
    return count;
}

void Step::refreshMachineList()
{
    // Only adds: a machine that the step already has keeps its status, and one that has left the
    // nodes stays in the step.
    for (const Node* const node : nodes)
        for (const auto [machine, usage] : *node->machines)
            addMachine(machine);
}

long Step::accountingTotalConsumableUsed(std::string_view resource) const
{
    // Unsigned, because the amounts are a peer's and may add up to anything.
    const auto amountIn = [&](const ResourceReqList& list) -> unsigned long { return amountOf(list, resource); };
    // The step's own amount counts once, a node's once for each of its machines and a task's once
    // for each instance, the master's included. With 1 for the step, 2 for a node of 3 machines
    // and 4 for a task of 5 instances, the total is 1 + 6 + 20 = 27.
    unsigned long total = amountIn(details->resourceReqs);
    for (const Node* const node : nodes) {
        total += amountIn(node->resourceReqs) * node->machines->size();
        for (const Task* const task : node->tasks)
            total += amountIn(task->resourceReqs) * task->instances.size();
    }
    // Converting back restores negative amounts: -1 and 5 add up to 4. A sum too large for a long
    // wraps around and can come out negative.
    return static_cast<long>(total);
}
