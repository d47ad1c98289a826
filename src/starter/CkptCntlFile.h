// The checkpoint control file: where the tasks of a parallel step ran when its checkpoints were taken.
#pragma once

#include "util/String.h"

class Step;

namespace starter {

// Writes "control" into the step's checkpoint subdirectory: a line with the task id and the machine of each
// instance. False, with the message, when it cannot.
bool writeTaskGeometry(const Step& step, string& message);

} // namespace starter
