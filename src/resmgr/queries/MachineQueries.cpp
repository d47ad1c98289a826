// Selecting and sending machines, groups, regions and the cluster.
#include "resmgr/queries/MachineQueries.h"

#include "cluster/QvCluster.h"
#include "resmgr/ResMgrDaemon.h"

#include <algorithm>

namespace resmgr {

namespace {

// The name that stands for the machines that are in no named group.
constexpr const char* Others = "others";

// The caller holds the machine's lock.
bool isListable(const QvMachine& machine)
{
    return machine.isCurrent() && machine.has(QvMachine::HeardFrom);
}

QvMachineGroup* groupNamedBy(const string& name)
{
    if (QvMachineGroup* const group = QvMachineGroup::find_machine_group(name))
        return group;
    const QvMachine* const machine = QvMachine::find(name);
    if (!machine)
        return nullptr;
    const MachineReadLock hold(*machine);
    return isListable(*machine) ? machine->group : nullptr;
}

} // namespace

bool QueryMachines::answer()
{
    bool sent = true;
    if (parms.has(QUERY_ALL))
        sent = std::ranges::all_of(QvMachine::all(), [&](QvMachine* one) { return send(*one); });
    else if (parms.has(QUERY_HOST))
        sent = std::ranges::all_of(parms.hosts, [&](const string& name) { return sendNamed(name); });
    else
        dprintfx(Debug::Always, "Unknown query machines command type\n");
    return sent ? send_ending_integer() : failure("QueryMachines cannot send machine data.\n");
}

bool QueryMachines::sendNamed(const string& name)
{
    if (equalIgnoringCase(name, Others))
        return std::ranges::all_of(QvMachineGroup::all(), [&](const QvMachineGroup* group) {
            return !group->is_generated_machine_group() || sendMembers(*group);
        });
    const QvMachineGroup* const group = QvMachineGroup::find_machine_group(name);
    if (group && !group->is_generated_machine_group())
        return sendMembers(*group);
    QvMachine* const named = QvMachine::find(name);
    return !named || sendOnce(*named);
}

bool QueryMachines::sendMembers(const QvMachineGroup& group)
{
    return !_done.insert(&group).second ||
           std::ranges::all_of(group.memberMachines(), [&](QvMachine* member) { return sendOnce(*member); });
}

bool QueryMachines::sendOnce(QvMachine& selected)
{
    return !_done.insert(&selected).second || send(selected);
}

bool QueryMachines::send(QvMachine& selected)
{
    const MachineReadLock hold(selected);
    return !isListable(selected) || selected.route(*stream);
}

bool QueryMachineGroup::answer()
{
    bool sent = true;
    if (parms.has(QUERY_ALL))
        sent = std::ranges::all_of(QvMachineGroup::all(), [&](QvMachineGroup* group) { return send(group); });
    else if (parms.has(QUERY_HOST))
        sent = std::ranges::all_of(parms.hosts, [&](const string& name) { return send(groupNamedBy(name)); });
    else
        dprintfx(Debug::Always, "Unknown query machine group command type\n");
    return sent ? send_ending_integer() : failure("QueryMachineGroup cannot send machine data.\n");
}

bool QueryMachineGroup::send(QvMachineGroup* group)
{
    if (!group || group->is_generated_machine_group() || !group->isCurrent() || !_done.insert(group).second)
        return true;
    group->consolidate_machine_info();
    const ReadLock hold(group->lock(), group->name.c_str());
    return group->route(*stream);
}

bool QueryRegions::answer()
{
    bool sent = true;
    if (parms.has(QUERY_ALL)) {
        sent = sendRegions();
        dprintfx(Debug::Always, "qvrstatus: All regions sent\n");
    } else {
        dprintfx(Debug::Always, "Unknown query regions command type\n");
    }
    return send_ending_integer() && sent;
}

bool QueryRegions::sendRegions()
{
    for (const Ref<QvRegion>& region : QvCluster::this_cluster().regions()) {
        dprintfx(Debug::Progress, "qvrstatus: send region %s\n", region->get_name().c_str());
        const ContextLock hold(*region, ContextLock::Read);
        if (!region->route(*stream))
            return failure("Cannot send region %s\n", region->get_name().c_str());
    }
    return true;
}

bool QueryClusters::answer()
{
    if (parms.has(QUERY_ALL))
        return sendCluster() && send_ending_integer();
    if (parms.has(QUERY_ENERGY))
        sendCoefficients();
    else if (parms.has(QUERY_CAPPING))
        sendCappingStatistics();
    else
        dprintfx(Debug::Always, "Unknown query machines command type\n");
    return send_ending_integer();
}

bool QueryClusters::sendCluster()
{
    QvCluster cluster;
    cluster.resourceManager = localHostName();
    cluster.consolidate_machine_info();
    return cluster.route(*stream) || failure("Cannot send cluster\n");
}

void QueryClusters::sendCoefficients()
{
    const Ref<QvCoEfficients> coefficients = theResMgr().energy.coefficients();
    if (coefficients && !coefficients->route(*stream))
        dprintfx(Debug::Always, "Cannot send cluster energy coefficients status.\n");
}

void QueryClusters::sendCappingStatistics()
{
    const EnergyManager& energy = theResMgr().energy;
    const Ref<QvEngCappingStats> statistics = energy.energyAware() ? energy.capping.statistics() : nullptr;
    if (statistics && !statistics->route(*stream))
        dprintfx(Debug::Always, "Cannot send cluster energy capping status.\n");
}

} // namespace resmgr
