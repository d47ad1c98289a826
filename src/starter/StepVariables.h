// Every variable that the starter puts into the environments of a step's programs, for one kind of step or another.
// Its setters take only these names, so that the whole list is known before any step comes.
#pragma once

#include "util/String.h"

#include <string_view>

namespace starter {

enum class Variable {
    // What describes the step
    PzRmBatch,
    CorvalBatch,
    Active,
    CommDir,
    StepId,
    StepNumber,
    JobName,
    StepName,
    StepOwner,
    StepCommand,
    StepArgs,
    StepIn,
    StepOut,
    StepErr,
    StepInitdir,
    StepClass,
    StepAcct,
    StepGroup,
    StepType,
    StartdPort,
    StepNice,
    Pid,
    GangScheduler,
    RmMemAffinity,
    MemoryAffinity,
    TvBlock,
    TvSize,
    TvShape,
    TvConnectivity,
    TvMps,
    TvIolinks,
    DstgInExitCode,
    OmpNumThreads,
    GompCpuAffinity,
    KmpAffinity,
    SmpOptsTask, // numbered
    SmpOptsCount,
    UseBulkXfer,
    EnergyPolicyTag,
    ProcessorList,
    HostFile,
    RsetTask, // numbered
    CpuTask,  // numbered
    // How the step's programs ended
    PrologExitCode,
    UserPrologExitCode,
    JobStepExitCode,
    // What the job managers set in the user set
    PzRmExecString,
    Pwd,
    CkptFile,
    CkptDir,
    CkptState,
    PzRmMigrate,
    TotalTasks,
    // For the master task, the login defaults and the clean-up of a workload partition
    Restarted,
    User,
    Home,
    Path,
    Shell,
    KlcrJobId,
};

// Its name; a numbered one is followed by its number.
std::string_view nameOf(Variable variable);
// "NAME=value".
string entryOf(Variable variable, const string& value);
string entryOf(Variable variable, int number, const string& value);

// Whether the entry "NAME=value" (or the name alone) is one that the starter sets, whatever its number.
bool isStartersVariable(std::string_view entry);

} // namespace starter
