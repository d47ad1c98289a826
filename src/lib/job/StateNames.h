// The names of the states of steps, statuses and task instances, in the order of their codes.
#pragma once

#include <span>

using StateNames = std::span<const char* const>;

// The position in the list is the code: entry 0 is "IDLE" and entry 26 is "MIGRATE_TERMINATING",
// as in Step::state_code. No compiler check ties the two together, so a state that is added,
// dropped or moved there needs the same change here, or each later code gets its neighbour's name.
inline constexpr const char* StepStateNames[] = {"IDLE",
                                                 "PENDING",
                                                 "STARTING",
                                                 "RUNNING",
                                                 "COMPLETE_PENDING",
                                                 "REJECT_PENDING",
                                                 "REMOVE_PENDING",
                                                 "VACATE_PENDING",
                                                 "COMPLETED",
                                                 "REJECTED",
                                                 "REMOVED",
                                                 "VACATED",
                                                 "CANCELED",
                                                 "NOTRUN",
                                                 "TERMINATED",
                                                 "UNEXPANDED",
                                                 "SUBMISSION_ERR",
                                                 "HOLD",
                                                 "DEFERRED",
                                                 "NOTQUEUED",
                                                 "PREEMPTED",
                                                 "PREEMPT_PENDING",
                                                 "RESUME_PENDING",
                                                 "MIGRATE_PENDING",
                                                 "MIGRATE_RUNNING",
                                                 "MIGRATE_PAUSED",
                                                 "MIGRATE_TERMINATING"};

// A status numbers its states differently from a step: code 4 is "RUNNING" here but
// "COMPLETE_PENDING" among the step names, so the lists can't stand in for each other. "UNUSED"
// keeps place 9 filled; without it "VACATE_PENDING" and all that follow would move down by one.
inline constexpr const char* StatusStateNames[] = {
    "IDLE",           "PENDING",          "READY",           "SOME_RUNNING",   "RUNNING",
    "SUSPENDED",      "COMPLETE_PENDING", "REJECT_PENDING",  "REMOVE_PENDING", "UNUSED",
    "VACATE_PENDING", "COMPLETED",        "REJECTED",        "REMOVED",        "MACHINE_DOWN",
    "VACATED",        "CANCELED",         "UNINITIALIZED",   "PREEMPTED",      "PREEMPT_PENDING",
    "RESUME_PENDING", "MIGRATE_PENDING",  "MIGRATE_RUNNING", "MIGRATE_PAUSED", "MIGRATE_TERMINATING"};

// This list starts at "PENDING", with no "IDLE" before it, so code 0 means something else here
// than in the other two lists.
inline constexpr const char* TaskStateNames[] = {"PENDING",  "READY",   "RUNNING", "COMPLETED",
                                                 "REJECTED", "REMOVED", "VACATED", "CANCELED"};

// Codes come from peers, so any number can.
constexpr const char* nameAmong(StateNames names, int code)
{
    // std::ssize gives a signed size, so the comparison with an int stays signed. With the 27 step
    // names, 26 gives "MIGRATE_TERMINATING", while 27 and -1 give "UNKNOWN".
    return code >= 0 && code < std::ssize(names) ? names[code] : "UNKNOWN";
}
