// The variables that describe a step to its programs, in the order in which they are passed.
#include "starter/EnvironmentBase.h"

#include "config/Settings.h"
#include "job/Job.h"
#include "process/Version.h"
#include "starter/Messages.h"
#include "starter/TaskTable.h"

#include <unistd.h>

namespace starter {

namespace {

constexpr size_t LongestProcessorList = 128;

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

void EnvironmentBase::record(Strings& set, const string& name, const string& value)
{
    set.push_back(name + '=' + value);
    if (_statusFile)
        _statusFile->save(StatusFile::PROLOG_ENV, set.back());
}

void EnvironmentBase::initPrologEnv(int classNice)
{
    addPrologVar("PZ_RM_BATCH=yes");
    addPrologVar("CORVALBATCH=yes");
    addPrologVar(string("CORVAL_ACTIVE=") + ProductVersion);
    addPrologVar("CORVAL_COMM_DIR=" + settings().comm);
    describeIdentity();
    addPrologVar("CORVAL_STARTD_PORT=" + string(settings().ports.startd));
    addPrologVar("CORVAL_STEP_NICE=" + string(classNice));
    addPrologVar("CORVAL_PID=" + string(getpid()));
    if (_step.details->preemptionCount > 0 && settings().preemptionBySuspend) {
        dprintfx(Debug::Daemon, "Setting environment variable to enable preemption in PZR.\n");
        addPrologVar("GANG_SCHEDULER=enabled");
    }
    if (_step.rset->needsAffinity())
        describeAffinity();
    if (_step.mode == Step::TORVEX)
        describeTorvexBlock();
    if (_step.isDstgDependent())
        describe("QV_DSTG_IN_EXIT_CODE", string(WaitStatus(_step.details->dstgInExitCode).retcode));
    if (_step.rset->cores.parallelThreads > 0)
        describeThreads();
    if (_step.bulkXfer())
        describe("MP_USE_BULK_XFER", "yes");
    describe("CORVAL_STEP_ENERGY_POLICY_TAG", _step.stepVars.options->EnergyPolicyTag);
}

void EnvironmentBase::describeIdentity()
{
    const StepVars& vars = _step.stepVars;
    describe("CORVAL_STEP_ID", _step.id);
    describe("CORVAL_STEP_NUMBER", string(_step.number));
    describe("CORVAL_JOB_NAME", _step.job()->name);
    describe("CORVAL_STEP_NAME", _step.name);
    describe("CORVAL_STEP_OWNER", _step.job()->credential.uname);
    if (const Task* const master = _step.masterTask()) {
        describe("CORVAL_STEP_COMMAND", master->taskVars.executable);
        describe("CORVAL_STEP_ARGS", master->taskVars.execArgs);
    }
    describe("CORVAL_STEP_IN", vars.inputFile);
    describe("CORVAL_STEP_OUT", vars.outputFile);
    describe("CORVAL_STEP_ERR", vars.errorFile);
    describe("CORVAL_STEP_INITDIR", vars.initialDir);
    describe("CORVAL_STEP_CLASS", vars.jobClass);
    describe("CORVAL_STEP_ACCT", vars.account);
    describe("CORVAL_STEP_GROUP", vars.group);
    describe("CORVAL_STEP_TYPE", stepTypeWord(_step));
}

void EnvironmentBase::describeAffinity()
{
    if (!_step.rset->needsMemAffinity())
        return addPrologVar("RM_MEM_AFFINITY=no");
    dprintfx(Debug::Always, "adding MEMORY_AFFINITY=MCM to prolog env list\n");
    addPrologVar("MEMORY_AFFINITY=MCM");
    addPrologVar("RM_MEM_AFFINITY=yes");
}

void EnvironmentBase::describeTorvexBlock()
{
    const TorvexBlock& block = *_step.torvex;
    const long nodes = block.size.getNodeCount();
    const auto describeAndExport = [this](const char* name, const string& value) {
        describe(name, value);
        setenv(name, value.c_str(), 1);
    };
    describeAndExport("CORVAL_TV_BLOCK", block.name);
    describeAndExport("CORVAL_TV_SIZE", nodes ? string(nodes) : string());
    describe("CORVAL_TV_SHAPE", shapeText(block.size));
    describe("CORVAL_TV_CONNECTIVITY", connectivityText(block.size));
    describe("CORVAL_TV_MPS", join(block.midplanes, ","));
    describe("CORVAL_TV_IOLINKS", join(block.ioLinks, ","));
}

void EnvironmentBase::describeThreads()
{
    const int threads = _step.rset->cores.parallelThreads;
    describe("OMP_NUM_THREADS", string(threads));
    for (string& variable : step_env)
        if (variable.starts_with("OMP_NUM_THREADS="))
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
    describe("GOMP_CPU_AFFINITY", processors);
    describe("KMP_AFFINITY", "proclist=[" + processors + "],explicit");
}

void EnvironmentBase::describeParallelThreads(int threads)
{
    int count = 0;
    for (const TaskInstance* const instance : parallelInstancesOf(_step)) {
        ++count;
        if (!instance->getProcIds().empty())
            describe("SMPOPTSTASK" + string(count), "parthds=" + string(threads) + ":procs=" +
                                                        join(spreadProcessors(instance->getProcIds(), threads), ","));
    }
    describe("SMPOPTSCOUNT", string(count));
}

void EnvironmentBase::initResourceList(const Strings& hosts)
{
    if (hosts.size() <= LongestProcessorList)
        describe("CORVAL_PROCESSOR_LIST", join(hosts) + ' ');
}

string* EnvironmentBase::findUserVar(const string& name)
{
    const string key = name + '=';
    for (Strings* const set : {&user_env, &step_env})
        for (string& variable : *set)
            if (variable.starts_with(key))
                return &variable;
    return nullptr;
}

void EnvironmentBase::addRecordedUserVar(const string& variable)
{
    addUserVar(variable);
    if (_statusFile)
        _statusFile->save(StatusFile::ENV, variable);
}

} // namespace starter
