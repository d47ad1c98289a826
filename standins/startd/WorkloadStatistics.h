// The stand-in startd's answers to qvrq -w.
#pragma once

#include "standins/common/StandIn.h"

namespace standin {

// Answers for the steps of the machine's step list, with the figures of the order "usage WlmStatCpuTotal=5 ...".
void serveWorkloadStatistics(StandIn& daemon);

} // namespace standin
