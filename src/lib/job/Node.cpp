// The attributes of a step's nodes.
#include "job/Node.h"

#include "sdo/Attribute.h"

// Ties specification numbers to the members of the two classes, one table for each class. A table
// is built on the first call and then shared by all objects, so it refers to members and not to
// one object's values.
const AttributeTable& NodeMachineUsage::attributes() const
{
    static const AttributeTable table = AttributeTable::of<NodeMachineUsage>({
        ATTRIBUTE(QV_VarNodeMachineUsageVirtualAddress, &NodeMachineUsage::virtualAddress),
        ATTRIBUTE(QV_VarNodeMachineUsageCpuUsages, &NodeMachineUsage::cpuUsages),
    });
    return table;
}

const AttributeTable& Node::attributes() const
{
    // The numbers in the header count up from the first, so one inserted in the middle shifts
    // those after it.
    static const AttributeTable table = AttributeTable::of<Node>({
        ATTRIBUTE(QV_VarNodeName, &Node::name),
        ATTRIBUTE(QV_VarNodeMinInstances, &Node::minInstances),
        ATTRIBUTE(QV_VarNodeMaxInstances, &Node::maxInstances),
        ATTRIBUTE(QV_VarNodeRequirements, &Node::requirements),
        ATTRIBUTE(QV_VarNodePreferences, &Node::preferences),
        ATTRIBUTE(QV_VarNodeResourceReqs, &Node::resourceReqs),
        ATTRIBUTE(QV_VarNodeTasks, &Node::tasks),
        ATTRIBUTE(QV_VarNodeMachines, &Node::machines),
    });
    return table;
}
