// The variables that describe a step to its programs, in the order in which they are passed.
#include "starter/EnvironmentBase.h"

#include "config/Settings.h"
#include "job/Job.h"
#include "process/Version.h"
#include "starter/Messages.h"
#include "starter/TaskTable.h"

#include <algorithm>
#include <unistd.h>

namespace starter {

namespace {

constexpr size_t LongestProcessorList = 128;

// How the starter put one of its own into the user set, as the status file notes it.
constexpr const char* AddedEntry = "add";
constexpr const char* SetEntry = "set";

const char* stepTypeWord(const Step& step)
{
    switch (step.mode) {
    case Step::SERIAL:
        return "SERIAL";
    case Step::PARALLEL:
        return step.stepVars.mpichJob() ? "MPICH PARALLEL" : "PARALLEL";
    case Step::TORVEX:
        return "TORVEX";
    default:
        return "";
    }
}

template <class Text>
string overDimensions(int dimensions, const char* separator, Text textOf)
{
    Strings texts;
    for (int dimension = 0; dimension < dimensions; ++dimension)
        texts.emplace_back(textOf(dimension));
    return join(texts, separator);
}

string shapeText(const Shape5D& shape)
{
    if (shape.getNodeCount() == 0)
        return {};
    if (shape.isSmall())
        return overDimensions(Shape5D::Dimensions, "x", [&](int dimension) { return shape.getNodeSize(dimension); });
    return overDimensions(Shape5D::MidplaneDimensions, "x",
                          [&](int dimension) { return shape.getMidplaneSize(dimension); });
}

string connectivityText(const Shape5D& shape)
{
    if (shape.getNodeCount() == 0 || !shape.isLarge())
        return {};
    return overDimensions(Shape5D::MidplaneDimensions, " ",
                          [&](int dimension) { return enum_to_string(shape.getConnectivity(dimension)); });
}

// One processor for each thread, spread as far apart as they can be.
std::vector<int> spreadProcessors(const std::vector<int>& processors, size_t threads)
{
    const size_t stride = (processors.size() + threads - 1) / threads;
    std::vector<int> chosen;
    for (size_t offset = 0; offset < stride; ++offset)
        for (size_t position = offset; position < processors.size() && chosen.size() < threads; position += stride)
            chosen.push_back(processors[position]);
    return chosen;
}

} // namespace

EnvironmentBase::EnvironmentBase(Step& step, StatusFile* statusFile)
    : _step(step), _statusFile(statusFile), step_env(step.stepVars.environment)
{}

Strings EnvironmentBase::concatenated(std::initializer_list<const Strings*> sets)
{
    Strings all;
    for (const Strings* const set : sets)
        all.insert(all.end(), set->begin(), set->end());
    return all;
}

void EnvironmentBase::record(Strings& set, string entry)
{
    set.push_back(std::move(entry));
    if (_statusFile)
        _statusFile->save(StatusFile::PROLOG_ENV, set.back());
}

void EnvironmentBase::initPrologEnv(int classNice)
{
    addPrologVar(Variable::PzRmBatch, "yes");
    addPrologVar(Variable::CorvalBatch, "yes");
    addPrologVar(Variable::Active, ProductVersion);
    addPrologVar(Variable::CommDir, settings().comm);
    describeIdentity();
    addPrologVar(Variable::StartdPort, string(settings().ports.startd));
    addPrologVar(Variable::StepNice, string(classNice));
    addPrologVar(Variable::Pid, string(getpid()));
    if (_step.details->preemptionCount > 0 && settings().preemptionBySuspend) {
        dprintfx(Debug::Daemon, "Setting environment variable to enable preemption in PZR.\n");
        addPrologVar(Variable::GangScheduler, "enabled");
    }
    if (_step.rset->needsAffinity())
        describeAffinity();
    if (_step.mode == Step::TORVEX)
        describeTorvexBlock();
    if (_step.isDstgDependent())
        describe(Variable::DstgInExitCode, string(WaitStatus(_step.details->dstgInExitCode).retcode));
    if (_step.rset->cores.parallelThreads > 0)
        describeThreads();
    if (_step.bulkXfer())
        describe(Variable::UseBulkXfer, "yes");
    describe(Variable::EnergyPolicyTag, _step.stepVars.options->EnergyPolicyTag);
}

void EnvironmentBase::describeIdentity()
{
    const StepVars& vars = _step.stepVars;
    describe(Variable::StepId, _step.id);
    describe(Variable::StepNumber, string(_step.number));
    describe(Variable::JobName, _step.job()->name);
    describe(Variable::StepName, _step.name);
    describe(Variable::StepOwner, _step.job()->credential.uname);
    if (const Task* const master = _step.masterTask()) {
        describe(Variable::StepCommand, master->taskVars.executable);
        describe(Variable::StepArgs, master->taskVars.execArgs);
    }
    describe(Variable::StepIn, vars.inputFile);
    describe(Variable::StepOut, vars.outputFile);
    describe(Variable::StepErr, vars.errorFile);
    describe(Variable::StepInitdir, vars.initialDir);
    describe(Variable::StepClass, vars.jobClass);
    describe(Variable::StepAcct, vars.account);
    describe(Variable::StepGroup, vars.group);
    describe(Variable::StepType, stepTypeWord(_step));
}

void EnvironmentBase::describeAffinity()
{
    if (!_step.rset->needsMemAffinity())
        return addPrologVar(Variable::RmMemAffinity, "no");
    dprintfx(Debug::Always, "adding MEMORY_AFFINITY=MCM to prolog env list\n");
    addPrologVar(Variable::MemoryAffinity, "MCM");
    addPrologVar(Variable::RmMemAffinity, "yes");
}

void EnvironmentBase::describeTorvexBlock()
{
    const TorvexBlock& block = *_step.torvex;
    const long nodes = block.size.getNodeCount();
    const auto describeAndExport = [this](Variable variable, const string& value) {
        describe(variable, value);
        setenv(string(nameOf(variable)).c_str(), value.c_str(), 1);
    };
    describeAndExport(Variable::TvBlock, block.name);
    describeAndExport(Variable::TvSize, nodes ? string(nodes) : string());
    describe(Variable::TvShape, shapeText(block.size));
    describe(Variable::TvConnectivity, connectivityText(block.size));
    describe(Variable::TvMps, join(block.midplanes, ","));
    describe(Variable::TvIolinks, join(block.ioLinks, ","));
}

void EnvironmentBase::describeThreads()
{
    const int threads = _step.rset->cores.parallelThreads;
    describe(Variable::OmpNumThreads, string(threads));
    for (string& variable : step_env)
        if (variable.starts_with(entryOf(Variable::OmpNumThreads, {})))
            variable = prolog_env.back();
    if (_step.mode == Step::SERIAL)
        describeSerialThreads();
    else
        describeParallelThreads(threads);
}

void EnvironmentBase::describeSerialThreads()
{
    const TaskInstance* const instance = masterInstanceOf(_step);
    if (!instance || instance->getProcIds().empty())
        return;
    const string processors = join(instance->getProcIds(), ",");
    describe(Variable::GompCpuAffinity, processors);
    describe(Variable::KmpAffinity, "proclist=[" + processors + "],explicit");
}

void EnvironmentBase::describeParallelThreads(int threads)
{
    int count = 0;
    for (const TaskInstance* const instance : parallelInstancesOf(_step)) {
        ++count;
        if (!instance->getProcIds().empty())
            describe(Variable::SmpOptsTask, count,
                     "parthds=" + string(threads) +
                         ":procs=" + join(spreadProcessors(instance->getProcIds(), threads), ","));
    }
    describe(Variable::SmpOptsCount, string(count));
}

void EnvironmentBase::initResourceList(const Strings& hosts)
{
    if (hosts.size() <= LongestProcessorList)
        describe(Variable::ProcessorList, join(hosts) + ' ');
}

string* EnvironmentBase::findUserVar(std::string_view name)
{
    const string key = string(name) + '=';
    for (Strings* const set : {&user_env, &step_env})
        for (string& variable : *set)
            if (variable.starts_with(key))
                return &variable;
    return nullptr;
}

void EnvironmentBase::addUserVar(Variable variable, const string& value)
{
    const string entry = entryOf(variable, value);
    addStartersEntry(entry);
    noteStartersEntry(AddedEntry, entry);
}

void EnvironmentBase::setOrAdd(Variable variable, const string& value)
{
    // Each task of a parallel step sets its directory again.
    if (const string entry = entryOf(variable, value); setStartersEntry(entry))
        noteStartersEntry(SetEntry, entry);
}

void EnvironmentBase::addStartersEntry(const string& entry)
{
    _startersEntries.insert(user_env.size());
    user_env.push_back(entry);
}

bool EnvironmentBase::setStartersEntry(const string& entry)
{
    string* const existing = findUserVar(std::string_view(entry).substr(0, entry.find('=')));
    if (!existing) {
        addStartersEntry(entry);
        return true;
    }
    bool changed = *existing != entry;
    *existing = entry;
    if (existing >= user_env.data() && existing < user_env.data() + user_env.size())
        changed |= _startersEntries.insert(existing - user_env.data()).second;
    return changed;
}

void EnvironmentBase::noteStartersEntry(const char* change, const string& entry)
{
    if (_statusFile)
        _statusFile->save(StatusFile::STARTER_ENV, formatted("%s %s", change, entry.c_str()));
}

// The user's entries and the starter's own come back in the order in which they were made, so that each of the
// starter's lands where it did before, over what it overwrote then.
int EnvironmentBase::restoreUserSet()
{
    std::vector<std::pair<StatusFile::status_data, string>> records;
    if (const int result = _statusFile->restore({StatusFile::ENV, StatusFile::STARTER_ENV}, records))
        return result;
    int damaged = 0;
    for (const auto& [key, text] : records) {
        if (key == StatusFile::ENV) {
            user_env.push_back(text);
            continue;
        }
        const int blank = text.find(' ');
        const std::string_view change = std::string_view(text).substr(0, std::max(blank, 0));
        const string entry = blank < 0 ? string() : text.substr(blank + 1);
        // A damaged note makes nothing the starter's but what has a name of the starter's own.
        if (!entry.contains('=') || !isStartersVariable(entry) || (change != AddedEntry && change != SetEntry))
            ++damaged;
        else if (change == AddedEntry)
            addStartersEntry(entry);
        else
            setStartersEntry(entry);
    }
    if (damaged > 0)
        dprintfx(Debug::Always,
                 "%s The status file notes %d entries of the environment that are not the starter's; they are left "
                 "out.\n",
                 step_id, damaged);
    return StatusFile::STATUS_FILE_OK;
}

void EnvironmentBase::addRecordedUserVar(const string& variable)
{
    user_env.push_back(variable);
    if (_statusFile)
        _statusFile->save(StatusFile::ENV, variable);
}

} // namespace starter
