// What the listings say about a step's state, id and type.
#include "commands/qvrq/StepRecord.h"

namespace qvrq {

namespace {

// Turns a step's state code and hold flags into the words, ranks, tallies and yes-or-no answers
// that the listings use. One table, indexed by the state code, holds what each state means, and
// the methods read it directly or through has(). Holds are not in the table: isHeld() works them
// out, and the status words and the tally ask it before they use the table's row. None of these
// lookups checks the index, so hasKnownState() has to be asked first. The ids are put together
// separately, from the job's host, number and scheduler.
enum Trait { Running = 1, Idle = 2, Holdable = 4, Dated = 8, Coded = 16 };

struct StateEntry {
    const char* shortWord;
    const char* longWord;
    int rank;
    Tally tally;
    int traits = 0;
};

// Shared by the states without a place of their own: below Not Queued (9) and above Remove Pending
// (3).
constexpr int OtherRank = 6;

// By Step::state_code.
constexpr StateEntry States[] = {
    {"I", "Idle", 12, Tally::Waiting, Idle | Holdable},
    {"P", "Pending", 13, Tally::Pending, Running},
    {"ST", "Starting", 14, Tally::Pending, Running},
    {"R", "Running", 15, Tally::Running, Running},
    {"CP", "Complete Pending", OtherRank, Tally::Nowhere},
    {"XP", "Reject Pending", OtherRank, Tally::Nowhere},
    {"RP", "Remove Pending", 3, Tally::Nowhere},
    {"VP", "Vacate Pending", OtherRank, Tally::Nowhere},
    {"C", "Completed", 1, Tally::Nowhere, Dated | Coded},
    {"X", "Rejected", OtherRank, Tally::Nowhere, Dated},
    {"RM", "Removed", 2, Tally::Nowhere, Dated | Coded},
    {"V", "Vacated", OtherRank, Tally::Nowhere},
    {"CA", "Canceled", OtherRank, Tally::Nowhere, Dated | Coded},
    {"NR", "Not Run", OtherRank, Tally::Nowhere, Dated},
    {"TX", "Terminated", OtherRank, Tally::Nowhere, Dated | Coded},
    {"I", "Idle", 11, Tally::Waiting, Idle | Holdable},
    {"SX", "Submission Error", OtherRank, Tally::Nowhere},
    {"H", "Hold", 10, Tally::Held, Holdable},
    {"D", "Deferred", OtherRank, Tally::Held},
    {"NQ", "Not Queued", 9, Tally::Held},
    {"E", "Preempted (user-initiated)", OtherRank, Tally::Preempted},
    {"EP", "Preempt Pending (user-initiated)", OtherRank, Tally::Pending},
    {"MP", "Resume Pending", OtherRank, Tally::Pending},
};

bool has(const Step& step, Trait trait)
{
    return (States[step.state()].traits & trait) != 0;
}

// A hold flag counts only in a state with the Holdable trait, which both Idle rows and Hold have.
// A running step with its user hold set is still reported as Running.
bool isHeld(const Step& step)
{
    return has(step, Holdable) && (step.userHold() || step.systemHold());
}

// The short and the long word.
std::pair<const char*, const char*> GetStepStatus(const Step& step)
{
    if (step.state() == Step::STATE_RUNNING && step.checkpointing)
        return {"CK", "Checkpointing"};
    if (!isHeld(step))
        return {States[step.state()].shortWord, States[step.state()].longWord};
    // The move changes only the long wording, and only under a system hold; the short words stay S
    // and HS.
    const bool moving = step.flags & Step::FLAG_MOVE_JOB_HOLD;
    if (!step.systemHold())
        return {"H", "User Hold"};
    if (step.userHold())
        return {"HS", moving ? "User & System Hold (Move Job)" : "User & System Hold"};
    return {"S", moving ? "System Hold (MoveJob)" : "System Hold"};
}

string stepPartOf(const Job& job, const Step& step)
{
    return string(job.number) + '.' + step.number + '@' + job.scheddHost;
}

// The last character that stays marks the cut.
void shorten(string& text, int length)
{
    // Expects a length from 1 up to the text's own: "abcdefgh" cut to 5 becomes "abcd-".
    text.resize(length);
    text[length - 1] = '-';
}

} // namespace

bool QVQ_STEP::hasKnownState() const
{
    return step.state() >= 0 && step.state() < std::ssize(States);
}

const char* QVQ_STEP::shortStatus() const
{
    return GetStepStatus(step).first;
}

string QVQ_STEP::longStatus() const
{
    const string& psid = step.details->psid;
    // A psid replaces the table's "user-initiated" wording; without one the table's text stands.
    if (step.state() == Step::STATE_PREEMPTED && !psid.empty())
        return "Preempted (system-initiated-" + psid + ")";
    if (step.state() == Step::STATE_PREEMPT_PENDING && !psid.empty())
        return "Preempt Pending (system-initiated)";
    return GetStepStatus(step).second;
}

int QVQ_STEP::rank() const
{
    return States[step.state()].rank;
}

Tally QVQ_STEP::tally() const
{
    // An idle step with a hold counts as held, not as waiting.
    return isHeld(step) ? Tally::Held : States[step.state()].tally;
}

bool QVQ_STEP::isRunning() const
{
    return has(step, Running);
}

bool QVQ_STEP::isIdle() const
{
    return has(step, Idle);
}

bool QVQ_STEP::hasCompletionDate() const
{
    return has(step, Dated);
}

// Each row with Coded has Dated too, but Rejected and Not Run have a date without a code.
bool QVQ_STEP::hasCompletionCode() const
{
    return has(step, Coded);
}

string QVQ_STEP::fullId() const
{
    return strtrunc(job.id, '.') + '.' + stepPartOf(job, step);
}

string QVQ_STEP::CreateIdString(bool wide) const
{
    constexpr int BothParts = 23;
    constexpr int HostPart = 18;
    constexpr int StepPart = 10;
    constexpr int Longest = 1023;

    string host = trim_domain(strtrunc(job.id, '.'));
    string rest = stepPartOf(job, step);
    if (!wide && host.length() + rest.length() > BothParts) {
        // A short step part stays whole and the host gives way: with 20 characters of host and 7
        // of step part, the host keeps 23 - 7 = 16.
        if (rest.length() <= StepPart) {
            shorten(host, BothParts - rest.length());
        } else if (host.length() <= HostPart) {
            // The reverse case: a host of 8 and a step part of 20 leave 15 for the step part.
            shorten(rest, BothParts - host.length());
        } else {
            shorten(host, HostPart);
            shorten(rest, StepPart);
        }
    }
    (host += '.') += rest;
    // Only a wide id can reach this limit; the others are far shorter by now.
    return host.length() > Longest ? host.substr(0, Longest) : host;
}

string QVQ_STEP::firstMachine() const
{
    const QvMachine* const machine = step.getFirstMachine();
    return machine ? machine->name : string();
}

const char* QVQ_STEP::typeName() const
{
    switch (step.mode) {
    case Step::SERIAL:
        return "Serial";
    case Step::PARALLEL:
        return vars.mpichJob() ? "MPICH Parallel" : "General Parallel";
    case Step::PVM:
        return "PVM3";
    default:
        return "";
    }
}

} // namespace qvrq
