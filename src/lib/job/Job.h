// A job: its owner, its scheduler and its steps.
#pragma once

#include "job/Credential.h"
#include "job/Step.h"

enum : QV_Specification {
    QV_VarJobId = 30001,
    QV_VarJobNumber,
    QV_VarJobName,
    QV_VarJobScheddHost,
    QV_VarJobSubmitHost,
    QV_VarJobQueued,
    QV_VarJobCompleted,
    QV_VarJobStepType,
    QV_VarJobApiPort,
    QV_VarJobQueueKey,
    QV_VarJobSchedulerId,
    QV_VarJobCredential,
    QV_VarJobRemoteCluster,
    QV_VarJobRemoteUser,
    QV_VarJobSteps,
};

// A job's steps, each of which knows the job while it is in the list.
class StepList : public ContextList<Step> {
public:
    explicit StepList(Job* job = nullptr) : _job(job) {}
    StepList(const StepList&) = delete;
    StepList& operator=(const StepList&) = delete;
    ~StepList() override { clearList(); }

    void addStep(Step& step) { insert_last(&step); }
    void removeStep(Step& step) { delete_elem(&step); }

private:
    void actionOnInsert(Step* step) override { step->_job = _job; }
    void actionOnDelete(Step* step) override { step->_job = nullptr; }

    Job* _job;
};

// Where a job that another cluster sent came from.
struct ClusterInfo {
    string cluster;
    string user;

    bool isRemote() const { return !cluster.empty(); }
};

// Its lock guards its members and the membership of its step list.
class Job : public Context {
public:
    enum step_type : int { BATCH = 0, INTERACTIVE = 1 };

    QV_Type sub_type() const override { return QV_JobType; }
    const AttributeTable& attributes() const override;
    Ref<Element> key() const override { return allocate_string(id); }
    bool matches(const Element& key) const override { return id == key.text(); }
    void contextLock(QvStream* stream) override;
    void contextReadLock(QvStream* stream) override;
    void contextUnLock(QvStream* stream) override;

    // Sets the number, and the ids of the job and its steps: "host.number" and "host.number.step".
    void identify(const string& host, int jobNumber);
    bool isInteractive() const { return stepType == INTERACTIVE; }
    int stepCount() const { return steps.size(); }
    // These give null when there is none.
    Step* getFirstJobStep() const { return steps.first(); }
    Step* getStep(const string& stepId) const;

    string id; // fixed once another thread can see the job
    int number = 0;
    step_type stepType = BATCH;
    string name;
    string scheddHost;
    string submitHost;
    string schedulerId;
    time_t queued = 0;
    time_t completed = 0;
    int apiPort = -1;
    int queueKey = 0;
    Credential credential;
    Lazy<ClusterInfo> clusterInfo;
    StepList steps{this};
};

template <LockType Type>
struct ScopedJobLock : ScopedLock<Type> {
    explicit ScopedJobLock(const Job& job, std::source_location place = std::source_location::current())
        : ScopedLock<Type>(job.lock(), {job.id.c_str(), LockName::Job}, place)
    {}
};

using JobReadLock = ScopedJobLock<ReadLockType>;
using JobWriteLock = ScopedJobLock<WriteLockType>;
