// The long and the medium listing: a block of labelled lines for each step.
#pragma once

#include "commands/qvrq/StepRecord.h"

namespace qvrq {

struct LongStep : QVQ_STEP {
    bool medium;     // leaves out all that concerns nodes, tasks and machines
    bool query_main; // the answer holds steps that run across clusters, with their clusters

    bool showsClusters() const { return query_main && step.scaleAcross(); }
};

// Both append to `out`.
void DisplayStepLong(const LongStep& record, string& out);
void displayNodeSections(const LongStep& record, string& out);

} // namespace qvrq
