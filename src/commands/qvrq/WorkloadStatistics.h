// qvrq -w: what running steps use, as their machines' execution daemons tell it.
#pragma once

#include "api/Query.h"

namespace qvrq {

// Both answer whether every machine that they asked has answered.
// Asks every machine of every running step, one after the other.
bool ProcessJobsForWlmStat(qvr_handle& handle, const QueryObjects& jobs);
bool ProcessWlmStat(qvr_handle& handle, const string& host, const string& stepId);

} // namespace qvrq
