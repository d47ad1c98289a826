// One request of a step for machines of a kind, with the tasks that run on them.
#pragma once

#include "cluster/QvMachine.h"
#include "job/Task.h"
#include "sdo/AttributedSet.h"
#include "sdo/Lazy.h"

enum : QV_Specification {
    QV_VarNodeName = 33001,
    QV_VarNodeMinInstances,
    QV_VarNodeMaxInstances,
    QV_VarNodeRequirements,
    QV_VarNodePreferences,
    QV_VarNodeResourceReqs,
    QV_VarNodeTasks,
    QV_VarNodeMachines,

    QV_VarNodeMachineUsageVirtualAddress = 34001,
    QV_VarNodeMachineUsageCpuUsages,
};

// What a node uses of one of its machines.
class NodeMachineUsage : public Context {
public:
    QV_Type sub_type() const override { return QV_NodeMachineUsageType; }
    const AttributeTable& attributes() const override;

    string virtualAddress;
    std::vector<CpuUsage> cpuUsages;
};

// Part of its step, whose lock guards it.
class Node : public Context {
public:
    QV_Type sub_type() const override { return QV_NodeType; }
    const AttributeTable& attributes() const override;

    string name;
    int minInstances = 1;
    int maxInstances = 1;
    string requirements;
    string preferences;
    ResourceReqList resourceReqs; // of each machine
    ContextList<Task> tasks;
    Lazy<AttributedSetX<QvMachine, NodeMachineUsage>> machines;
};
