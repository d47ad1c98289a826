// The job command file, in which a user describes a job. docs/configuration.md gives its syntax.
#pragma once

#include "job/Job.h"
#include "util/QvError.h"

// What the file does not say.
struct Submission {
    int jobNumber = 0;
    string scheddHost;      // the job's id is made of this and the number
    string submitDirectory; // the default initial directory
    string executableName;  // the default executable
    // Whether the file may also say what only a scheduler decides: owner, state, hosts. Never for a user's file.
    bool fromScheduler = false;
    // Whose job it is, where that is not the effective user: a user's own, whatever owner the file names.
    std::optional<Account> owner = std::nullopt;
};

// The job belongs to the owner, or else to the effective user. All three throw QvError; the first two name file and
// line.
Ref<Job> qvparseM(const string& path, const Submission& submission);
Ref<Job> parseJobCommands(const string& text, const string& fileName, const Submission& submission);
// Checks what single lines cannot show: that the job can be run as it stands.
void qvparseV(const Job& job);
