// A step as the listings see it.
#pragma once

#include "job/Job.h"

namespace qvrq {

// How a state counts in the closing line.
enum class Tally { Waiting, Pending, Running, Held, Preempted, Nowhere };

// The answer of the query owns both records, and outlives this.
struct QVQ_STEP {
    const Job& job;
    const Step& step;
    const StepVars& vars = step.stepVars;

    // A state that no listing knows keeps a step out of them all.
    bool hasKnownState() const;
    // The rest is for known states only.
    const char* shortStatus() const;
    string longStatus() const;
    // The standard listing shows higher ranks first.
    int rank() const;
    Tally tally() const;
    // Pending and starting steps too.
    bool isRunning() const;
    bool isIdle() const;
    bool hasCompletionDate() const;
    bool hasCompletionCode() const;

    // "host.job.step@scheduler"
    string fullId() const;
    // The same without the host's domain; unless `wide`, shortened to fit its column.
    string CreateIdString(bool wide) const;
    // Empty without one.
    string firstMachine() const;
    // "Serial", "General Parallel" and so on.
    const char* typeName() const;
    long imageSize() const { return vars.imageSize < 0 ? 0 : vars.imageSize; }
};

} // namespace qvrq
