// The keywords of the job command file.
#pragma once

#include "config/Values.h"
#include "job/Job.h"

// A job while its file is being read.
struct JobDraft {
    // What takes effect only when the step's last line is known.
    struct NodeDraft {
        Ref<Node> node = makeRef<Node>();
        Ref<Task> task = makeRef<Task>(); // of a parallel step
        HostList hosts;
    };
    struct StepDraft {
        Ref<Step> step = makeRef<Step>();
        Ref<Task> master = makeRef<Task>();
        std::vector<NodeDraft> nodes{1};
        std::vector<CpuUsage> cpus; // of the task instances, in their order
    };

    Step& step() { return *steps.back().step; }
    NodeDraft& node() { return steps.back().nodes.back(); }

    Ref<Job> job = makeRef<Job>();
    std::vector<StepDraft> steps;
    bool fromScheduler = false;
    bool ownerKnown = false; // and the file's owner line says nothing
};

// Stores one line. Throws QvError.
void applyKeyword(JobDraft& draft, const ConfigEntry& entry);
