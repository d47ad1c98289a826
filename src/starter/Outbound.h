// The requests that the starter sends. Each has run, with its retries, when its function returns.
#pragma once

#include "fwork/Channel.h"
#include "job/Job.h"

namespace starter {

// To the execution daemon.
bool sendStatus(const Step& step, Status& status);
bool sendAvailableStarter();
void sendUserTasksTerminated(const string& stepId);
// Removes the tracking directory once the execution daemon has emptied it.
void sendTerminateTasksOfGroup(const string& directory);
void sendTvBlockFree(const string& stepId, const string& block);
// Null after a failure, and when the job has no step.
Ref<Job> getJobStepFromStartd(const string& stepId, int& level);

// To the scheduler daemon of the job.
Ref<Job> getJobStepFromSchedd(const Job& job, const string& stepId);
bool getCredentials(Job& job, const string& stepId);
// Into a new file of `folder`, under the last name of `path`. `message` is filled when the file cannot be opened.
bool getExecutable(const Job& job, const string& stepId, const FileDesc& folder, const string& path, string& message);
bool sendMpichReady(const Job& job, const string& stepId, int port);
void sendMpichTerminateStep(const Job& job, const string& stepId, const string& message);

// To the master node's starter. False when the report of a task that a signal ended is lost.
bool sendTaskStatus(const Destination& master, int taskId, int waitStatus, bool limitExceeded);

// From a forked child to its starter.
void sendStartupFailure(const string& socketPath, const string& message);

} // namespace starter
