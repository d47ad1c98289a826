// The names of the variables that the starter sets.
#include "starter/StepVariables.h"

#include <algorithm>
#include <cctype>

namespace starter {

namespace {

struct Name {
    Variable variable;
    std::string_view text;
    bool numbered = false;
};

constexpr Name Names[] = {
    {Variable::PzRmBatch, "PZ_RM_BATCH"},
    {Variable::CorvalBatch, "CORVALBATCH"},
    {Variable::Active, "CORVAL_ACTIVE"},
    {Variable::CommDir, "CORVAL_COMM_DIR"},
    {Variable::StepId, "CORVAL_STEP_ID"},
    {Variable::StepNumber, "CORVAL_STEP_NUMBER"},
    {Variable::JobName, "CORVAL_JOB_NAME"},
    {Variable::StepName, "CORVAL_STEP_NAME"},
    {Variable::StepOwner, "CORVAL_STEP_OWNER"},
    {Variable::StepCommand, "CORVAL_STEP_COMMAND"},
    {Variable::StepArgs, "CORVAL_STEP_ARGS"},
    {Variable::StepIn, "CORVAL_STEP_IN"},
    {Variable::StepOut, "CORVAL_STEP_OUT"},
    {Variable::StepErr, "CORVAL_STEP_ERR"},
    {Variable::StepInitdir, "CORVAL_STEP_INITDIR"},
    {Variable::StepClass, "CORVAL_STEP_CLASS"},
    {Variable::StepAcct, "CORVAL_STEP_ACCT"},
    {Variable::StepGroup, "CORVAL_STEP_GROUP"},
    {Variable::StepType, "CORVAL_STEP_TYPE"},
    {Variable::StartdPort, "CORVAL_STARTD_PORT"},
    {Variable::StepNice, "CORVAL_STEP_NICE"},
    {Variable::Pid, "CORVAL_PID"},
    {Variable::GangScheduler, "GANG_SCHEDULER"},
    {Variable::RmMemAffinity, "RM_MEM_AFFINITY"},
    {Variable::MemoryAffinity, "MEMORY_AFFINITY"},
    {Variable::TvBlock, "CORVAL_TV_BLOCK"},
    {Variable::TvSize, "CORVAL_TV_SIZE"},
    {Variable::TvShape, "CORVAL_TV_SHAPE"},
    {Variable::TvConnectivity, "CORVAL_TV_CONNECTIVITY"},
    {Variable::TvMps, "CORVAL_TV_MPS"},
    {Variable::TvIolinks, "CORVAL_TV_IOLINKS"},
    {Variable::DstgInExitCode, "QV_DSTG_IN_EXIT_CODE"},
    {Variable::OmpNumThreads, "OMP_NUM_THREADS"},
    {Variable::GompCpuAffinity, "GOMP_CPU_AFFINITY"},
    {Variable::KmpAffinity, "KMP_AFFINITY"},
    {Variable::SmpOptsTask, "SMPOPTSTASK", true},
    {Variable::SmpOptsCount, "SMPOPTSCOUNT"},
    {Variable::UseBulkXfer, "MP_USE_BULK_XFER"},
    {Variable::EnergyPolicyTag, "CORVAL_STEP_ENERGY_POLICY_TAG"},
    {Variable::ProcessorList, "CORVAL_PROCESSOR_LIST"},
    {Variable::HostFile, "CORVAL_HOSTFILE"},
    {Variable::RsetTask, "RM_RSETTASK", true},
    {Variable::CpuTask, "RM_CPUTASK", true},
    {Variable::PrologExitCode, "CORVAL_PROLOG_EXIT_CODE"},
    {Variable::UserPrologExitCode, "CORVAL_USER_PROLOG_EXIT_CODE"},
    {Variable::JobStepExitCode, "CORVAL_JOB_STEP_EXIT_CODE"},
    {Variable::PzRmExecString, "PZ_RM_EXEC_STRING"},
    {Variable::Pwd, "PWD"},
    {Variable::CkptFile, "CORVAL_CKPT_FILE"},
    {Variable::CkptDir, "MP_CKPTDIR"},
    {Variable::CkptState, "MP_CHECKPOINT"},
    {Variable::PzRmMigrate, "PZ_RM_MIGRATE"},
    {Variable::TotalTasks, "CORVAL_TOTAL_TASKS"},
    {Variable::Restarted, "CHECKPOINT"},
    {Variable::User, "USER"},
    {Variable::Home, "HOME"},
    {Variable::Path, "PATH"},
    {Variable::Shell, "SHELL"},
    {Variable::KlcrJobId, "KLCR_JOBID"},
};

constexpr bool inOrder()
{
    for (size_t index = 0; index < std::size(Names); ++index)
        if (static_cast<size_t>(Names[index].variable) != index)
            return false;
    return static_cast<size_t>(Variable::KlcrJobId) + 1 == std::size(Names);
}
static_assert(inOrder(), "one name for each variable, in the order of the enumeration");

bool isNumber(std::string_view text)
{
    return !text.empty() &&
           std::ranges::all_of(text, [](char digit) { return isdigit(static_cast<unsigned char>(digit)); });
}

} // namespace

std::string_view nameOf(Variable variable)
{
    return Names[static_cast<size_t>(variable)].text;
}

string entryOf(Variable variable, const string& value)
{
    return string(nameOf(variable)) + '=' + value;
}

string entryOf(Variable variable, int number, const string& value)
{
    return string(nameOf(variable)) + string(number) + '=' + value;
}

bool isStartersVariable(std::string_view entry)
{
    const std::string_view name = entry.substr(0, entry.find('='));
    return std::ranges::any_of(Names, [name](const Name& known) {
        return known.numbered ? name.starts_with(known.text) && isNumber(name.substr(known.text.size()))
                              : name == known.text;
    });
}

} // namespace starter
