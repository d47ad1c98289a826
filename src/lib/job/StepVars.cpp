// The attributes of a step's variables.
#include "job/StepVars.h"

#include "sdo/Attribute.h"

const AttributeTable& StepVars::attributes() const
{
    static const AttributeTable table = AttributeTable::of<StepVars>({
        ATTRIBUTE(QV_VarStepVarsClass, &StepVars::jobClass),
        ATTRIBUTE(QV_VarStepVarsGroup, &StepVars::group),
        ATTRIBUTE(QV_VarStepVarsAccount, &StepVars::account),
        ATTRIBUTE(QV_VarStepVarsFlags, &StepVars::flags),
        ATTRIBUTE(QV_VarStepVarsEnvironment, &StepVars::environment).notTo(QV_XactCommand),
        ATTRIBUTE(QV_VarStepVarsInitialDir, &StepVars::initialDir),
        ATTRIBUTE(QV_VarStepVarsInput, &StepVars::inputFile),
        ATTRIBUTE(QV_VarStepVarsOutput, &StepVars::outputFile),
        ATTRIBUTE(QV_VarStepVarsError, &StepVars::errorFile),
        ATTRIBUTE(QV_VarStepVarsShell, &StepVars::shell),
        ATTRIBUTE(QV_VarStepVarsNotification, &StepVars::notification),
        ATTRIBUTE(QV_VarStepVarsHold, &StepVars::hold),
        ATTRIBUTE(QV_VarStepVarsStartDate, &StepVars::startDate),
        ATTRIBUTE(QV_VarStepVarsImageSize, &StepVars::imageSize),
        ATTRIBUTE(QV_VarStepVarsLimits, &StepVars::limits),
        ATTRIBUTE(QV_VarStepVarsCheckpoint, &StepVars::checkpoint),
        ATTRIBUTE(QV_VarStepVarsCkptDir, &StepVars::ckpt, &CheckpointFiles::ckptDir),
        ATTRIBUTE(QV_VarStepVarsCkptFile, &StepVars::ckpt, &CheckpointFiles::ckptFile),
        ATTRIBUTE(QV_VarStepVarsCkptExecuteDir, &StepVars::ckpt, &CheckpointFiles::ckptExecuteDir),
        ATTRIBUTE(QV_VarStepVarsCkptExecuteDirSource, &StepVars::ckpt, &CheckpointFiles::ckptExecuteDirSource),
        ATTRIBUTE(QV_VarStepVarsCkptInterval, &StepVars::ckpt, &CheckpointFiles::interval),
        ATTRIBUTE(QV_VarStepVarsCkptControl, &StepVars::ckpt, &CheckpointFiles::control),
        ATTRIBUTE(QV_VarStepVarsComment, &StepVars::options, &Options::comment),
        ATTRIBUTE(QV_VarStepVarsNotifyUser, &StepVars::options, &Options::notifyUser),
        ATTRIBUTE(QV_VarStepVarsParallelPath, &StepVars::options, &Options::parallelPath),
        ATTRIBUTE(QV_VarStepVarsClusterOption, &StepVars::options, &Options::clusterOption),
        ATTRIBUTE(QV_VarStepVarsDstgDependency, &StepVars::options, &Options::dstgDependency),
        ATTRIBUTE(QV_VarStepVarsKelvaneJobId, &StepVars::options, &Options::kelvaneJobId),
        ATTRIBUTE(QV_VarStepVarsBlocking, &StepVars::options, &Options::blocking),
        ATTRIBUTE(QV_VarStepVarsBlockingFactor, &StepVars::options, &Options::blockingFactor),
        ATTRIBUTE(QV_VarStepVarsLargePage, &StepVars::options, &Options::largePage),
        ATTRIBUTE(QV_VarStepVarsSmtRequired, &StepVars::options, &Options::smtRequired),
        ATTRIBUTE(QV_VarStepVarsEnergyPolicyTag, &StepVars::options, &Options::EnergyPolicyTag),
        ATTRIBUTE(QV_VarStepVarsPerfVariation, &StepVars::options, &Options::PerfVariation),
        ATTRIBUTE(QV_VarStepVarsMaxPerfDecreaseAllowed, &StepVars::options, &Options::MaxPerfDecreaseAllowed),
        ATTRIBUTE(QV_VarStepVarsEnergySavingReq, &StepVars::options, &Options::EnergySavingReq),
    });
    return table;
}
