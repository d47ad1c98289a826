// A job's attributes, locks and ids.
#include "job/Job.h"

#include "sdo/Attribute.h"

const AttributeTable& Job::attributes() const
{
    static const AttributeTable table = AttributeTable::of<Job>({
        ATTRIBUTE(QV_VarJobId, &Job::id),
        ATTRIBUTE(QV_VarJobNumber, &Job::number),
        ATTRIBUTE(QV_VarJobName, &Job::name),
        ATTRIBUTE(QV_VarJobScheddHost, &Job::scheddHost),
        ATTRIBUTE(QV_VarJobSubmitHost, &Job::submitHost),
        ATTRIBUTE(QV_VarJobQueued, &Job::queued),
        ATTRIBUTE(QV_VarJobCompleted, &Job::completed),
        ATTRIBUTE(QV_VarJobStepType, &Job::stepType),
        ATTRIBUTE(QV_VarJobApiPort, &Job::apiPort),
        ATTRIBUTE(QV_VarJobQueueKey, &Job::queueKey),
        ATTRIBUTE(QV_VarJobSchedulerId, &Job::schedulerId),
        ATTRIBUTE(QV_VarJobCredential, &Job::credential),
        ATTRIBUTE(QV_VarJobRemoteCluster, &Job::clusterInfo, &ClusterInfo::cluster),
        ATTRIBUTE(QV_VarJobRemoteUser, &Job::clusterInfo, &ClusterInfo::user),
        ATTRIBUTE(QV_VarJobSteps, &Job::steps),
    });
    return table;
}

void Job::contextLock(QvStream*)
{
    acquireTraced(lock(), WriteLockType, {id.c_str(), LockName::Job}, std::source_location::current());
}

void Job::contextReadLock(QvStream*)
{
    acquireTraced(lock(), ReadLockType, {id.c_str(), LockName::Job}, std::source_location::current());
}

void Job::contextUnLock(QvStream*)
{
    releaseTraced(lock(), {id.c_str(), LockName::Job}, std::source_location::current());
}

void Job::identify(const string& host, int jobNumber)
{
    number = jobNumber;
    id = host + '.' + number;
    for (Step* const step : steps)
        step->id = id + '.' + step->number;
}

Step* Job::getStep(const string& stepId) const
{
    for (Step* const step : steps)
        if (step->id == stepId)
            return step;
    return nullptr;
}
