// The listings of jobs and summaries.
#pragma once

#include "commands/qvrq/Options.h"

namespace qvrq {

// What the chosen listing prints; empty when that is everything.
Vector<int> attributesOfListing(const Options& options);
// May throw Exit.
void DisplayJobInfo(const QueryObjects& jobs, const Options& options);
void DisplayJobSummaryInfo(const QueryObjects& summaries, MinorDisplayOption minor);
void printNothingToReport();

} // namespace qvrq
