// Asking a node's execution daemon to have the step's starter start a task or an ssh daemon.
#pragma once

#include "stream/QvSocket.h"

namespace qvspawn {

enum SpawnFailure {
    NoStepId = -1,
    CommunicationError = -2,
    NoHost = -3,
    NoConfiguration = -5,
    AllTasksStarted = -7,
    StepNotFound = -8,
    StepTerminated = -9,
};

// 0, and the socket that carries the task's output with `stdio`; or a failure. The caller's parent is named as the
// process manager.
int qv_spawn_mpich_task(const string& host, const string& stepId, const string& command, bool stdio, QvSocket& task);
// The port, or a negative code.
int spawn_sshd(const string& host, const string& stepId);

} // namespace qvspawn
