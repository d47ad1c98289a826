// The end of a running parallel step's long listing: its nodes, tasks and clusters.
#include "commands/qvrq/Formats.h"
#include "commands/qvrq/LongListing.h"
#include "config/Settings.h"

#include <algorithm>

namespace qvrq {

namespace {

constexpr const char* Rule = "--------------------------------------------------------------------------------\n";

void displayRequest(const LongStep& s, const Node& node, string& out)
{
    out += "Node\n----\n\n";
    out.appendf("   Name            : %1$s\n", visible(node.name).c_str());
    out.appendf("   Requirements    : %1$s\n", visible(node.requirements).c_str());
    out.appendf("   Preferences     : %1$s\n", visible(node.preferences).c_str());
    const StepVars::Options& options = *s.vars.options;
    if (options.blocking == StepVars::BLOCKING_UNSPECIFIED) {
        out.appendf("   Node minimum    : %1$d\n", node.minInstances);
        out.appendf("   Node maximum    : %1$d\n", node.maxInstances);
    } else {
        const bool unlimited = options.blocking == StepVars::BLOCKING_UNLIMITED;
        out.appendf("   Blocking        : %1$s\n", unlimited ? "UNLIMITED" : string(options.blockingFactor).c_str());
        out.appendf("   Total Tasks     : %1$d\n", node.maxInstances);
    }
    out.appendf("   Node actual     : %1$d\n", node.machines->size());
}

void displayHosts(const LongStep& s, const Node& node, string& out)
{
    if (node.machines->empty())
        out += "   Allocated Hosts :\n";
    const char* label = "   Allocated Hosts : ";
    for (const auto [machine, usage] : *node.machines) {
        const string cpus = s.step.mode == Step::PVM ? "-1" : FormatCpuList(usage.cpuUsages);
        out.appendf("%s%s::%s\n", std::exchange(label, "                   + "), visible(machine.name).c_str(),
                    cpus.c_str());
    }
}

void displayTask(const LongStep& s, const Task& task, string& out)
{
    if (task.isMaster()) {
        out += "\n   Master Task\n   -----------\n\n";
        out.appendf("      Executable   : %1$s\n", visible(task.taskVars.executable).c_str());
        out.appendf("      Exec Args    : %1$s\n", visible(task.taskVars.execArgs).c_str());
    } else {
        out += "\n   Task\n   ----\n\n";
    }
    out.appendf("      Num Task Inst: %d\n", task.instances.size());
    if (task.instances.empty())
        out += "      Task Instance: \n";
    for (const TaskInstance* const instance : task.instances)
        out.appendf("      Task Instance: %s%s\n", FormatTaskInstance(*instance).c_str(),
                    task.isMaster() && s.vars.kelvaneJob() ? "," : "");
}

// The hosts form a tree: the children of host s, among hosts that lie L apart, are s + L to s + fanOut * L, and their
// own children lie fanOut * L apart.
void DisplayStepHTreePreorder(const QvClusterAttribute& cluster, long fanOut, string& out)
{
    struct Subtree {
        long root;
        long distance;
    };

    out.appendf("\nJob Step Status on Allocated Hosts, from cluster %1$s\n", visible(cluster.clusterName).c_str());
    for (std::vector<Subtree> waiting{{0, 1}}; !waiting.empty();) {
        const auto [root, distance] = waiting.back();
        waiting.pop_back();
        const auto [machine, status] = cluster.machines[static_cast<int>(root)];
        out.appendf("    %1$s:%2$s\n", visible(machine.name).c_str(),
                    status.state == Status::STATE_SOME_RUNNING ? "RUNNING" : status.stateName());
        for (long child = std::min(fanOut, (cluster.machines.size() - 1 - root) / distance); child > 0; --child)
            waiting.push_back({root + child * distance, distance * fanOut});
    }
}

void displayClusters(const Step::Details& details, string& out)
{
    Strings missing;
    for (const QvClusterAttribute* const cluster : details.scaleAcrossClusters) {
        if (cluster->machines.empty())
            missing.push_back(cluster->clusterName);
        else
            DisplayStepHTreePreorder(*cluster, details.fanOut ? details.fanOut : settings().hierarchyFanout, out);
    }
    if (!missing.empty())
        out.appendf("\nNo hosts received from the following clusters: %1$s\n", visible(join(missing, ", ")).c_str());
}

} // namespace

void displayNodeSections(const LongStep& record, string& out)
{
    const Step& step = record.step;
    const bool parallel = step.mode == Step::PARALLEL;
    if (!(parallel || step.mode == Step::PVM) || record.medium || step.nodes.empty() || !record.isRunning())
        return;
    out += Rule;
    for (const Node* const node : step.nodes) {
        displayRequest(record, *node, out);
        displayHosts(record, *node, out);
        if (parallel && !step.scaleAcross())
            for (const Task* const task : node->tasks)
                displayTask(record, *task, out);
    }
    if (parallel)
        out += Rule;
    if (parallel && record.showsClusters())
        displayClusters(*step.details, out);
}

} // namespace qvrq
