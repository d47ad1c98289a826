// What a scheduler reports when a step changes its state.
#pragma once

#include "job/Step.h"

#include <optional>

// The interface numbers the states as the steps do.
using qvr_step_state = Step::state_code;

struct qvr_state_change_event_data {
    qvr_step_state job_step_state = Step::STATE_IDLE;
    unsigned job_step_state_flags = 0;
    string job_step_id; // may end with "@" and the scheduler's host
    string rejecting_machine;
    std::optional<rusage64> job_step_usage;
    time_t completion_date = 0;
    int completion_code = 0;

    bool route(QvStream& stream)
    {
        return stream.routeAll(job_step_state, job_step_state_flags, job_step_id, rejecting_machine, job_step_usage,
                               completion_date, completion_code);
    }
};
