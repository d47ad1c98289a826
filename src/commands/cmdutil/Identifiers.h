// Hosts, jobs and steps as users write them, and as the resource manager's filters take them.
#pragma once

#include "util/Text.h"

struct PROC_ID {
    static constexpr int WholeJob = -1;

    int cluster = 0; // the job's number
    int proc = WholeJob;
    string from_host;
};

struct JobsAndSteps {
    Strings jobs;  // "host.job"
    Strings steps; // "host.job.step"
};

// The names, each completed with the local domain.
Strings GetHosts2(const Strings& words);

// Reads "[host.]job[.step]". The host is completed, and is this machine when it is left out.
std::optional<PROC_ID> ConvertToProcId(const string& word);
// What follows an "@" in a word is dropped. Nothing, after message 2512-232, when a word is no identifier.
std::optional<std::vector<PROC_ID>> GetProcs2(const Strings& words);
// Identifiers whose host cannot be a host name, being too long, are passed over.
JobsAndSteps CreateSteplistJoblist2(const std::vector<PROC_ID>& identifiers);
