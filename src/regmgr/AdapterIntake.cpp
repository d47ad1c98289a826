// Adapter lists, and the heartbeat maps that answer them.
#include "regmgr/AdapterIntake.h"

#include "cluster/QvRegion.h"
#include "regmgr/HeartbeatLog.h"

namespace regmgr {
namespace {

using Interfaces = std::vector<QvAdapter::Interface>;

enum class Pairing { Paired, NoPartner, Failed };

bool isUsable(const QvAdapter::Interface& interface)
{
    return isValidAddress(interface.address) && isValidAddress(interface.netmask);
}

Interfaces usableInterfaces(const QvMachine& machine)
{
    Interfaces usable;
    forEachInterface(machine.adapters, [&](const QvAdapter& adapter) {
        if (isUsable(adapter.interface()))
            usable.push_back(adapter.interface());
    });
    return usable;
}

// The caller holds the sender's lock, and the sender may be this machine.
Interfaces receivingInterfaces(const QvMachine& sender)
{
    const QvMachine& own = QvMachine::local();
    std::optional<MachineReadLock> hold;
    if (&own != &sender)
        hold.emplace(own);
    dprintfx(HeartbeatLines, "%s for recvMachine %s. Adapter list size=%zu\n", __func__, own.name.c_str(),
             own.adapters.size());
    return usableInterfaces(own);
}

Pairing insertMatchedHeartbeatPairs(QvAdapterHeartbeat& map, const QvAdapter::Interface& sender,
                                    const Interfaces& receivers)
{
    const std::optional<string> sendSubnet = QvAdapterHeartbeat::getSubnet(sender);
    if (!sendSubnet) {
        dprintfx(heartbeatDetail(), "HB: getSubnet() failed. Unable to determine subnet id for %s.\n",
                 sender.address.c_str());
        return Pairing::Failed;
    }
    Pairing result = Pairing::NoPartner;
    for (const QvAdapter::Interface& receiver : receivers) {
        const std::optional<string> subnet = QvAdapterHeartbeat::getSubnet(receiver);
        if (!subnet) {
            dprintfx(HeartbeatLines, "HB: %s: getSubnet() failed. Unable to evaluate subnet for %s; netmask %s\n",
                     __PRETTY_FUNCTION__, receiver.address.c_str(), receiver.netmask.c_str());
            return Pairing::Failed;
        }
        if (subnet != sendSubnet)
            continue;
        dprintfx(heartbeatDetail(), "HB: %s: matchSubnet(%s, %s) success. inserting %s and %s.\n", __PRETTY_FUNCTION__,
                 sendSubnet->c_str(), subnet->c_str(), sender.address.c_str(), receiver.address.c_str());
        map.pairs.emplace_back(sender.address, receiver.address);
        result = Pairing::Paired;
    }
    return result;
}

} // namespace

int get_adapter_heartbeat_interval()
{
    const int configured = settings().adapterHeartbeatInterval;
    return configured < 1 ? QvRegion::DefaultHeartbeatInterval : configured;
}

void AdapterIntake::harvestLocalAdapters()
{
    std::vector<QvAdapter> found = QvAdapter::buildLocalAdapters();
    if (found.empty())
        return dprintfx(Debug::Always, "HB: failed to harvest adapter configuration.\n");
    QvMachine& own = QvMachine::local();
    const MachineWriteLock hold(own);
    // The list of a startd on this machine is the fuller one, and carries heartbeat states.
    if (!isRegionMachine(own.name))
        own.adapters = std::move(found);
}

std::optional<QvAdapterHeartbeat> AdapterIntake::takeIn(RegMgrMachine& machine, const datum* adapterList)
{
    const MachineWriteLock hold(machine);
    if (adapterList && !decodeAdapterList(machine, *adapterList)) {
        dprintfx(Debug::Always, "%s: Error receiving machine context from Startd at %s\n", __PRETTY_FUNCTION__,
                 machine.name.c_str());
        return std::nullopt;
    }
    _tree.removeAllAdaptersOfMachine(machine);
    monitorAdapters(machine);
    dprintfx(HeartbeatLines, "HB: (%s) Set initial machine heartbeat status to UNKNOWN\n", machine.name.c_str());
    machine.setMachineHeartbeatStatusValue(HB_UNKNOWN);
    addRegionMachine(machine.name);
    return generateHeartbeatMap(machine);
}

void AdapterIntake::monitorAdapters(RegMgrMachine& machine)
{
    forEachInterface(machine.adapters, [&](const QvAdapter& adapter) {
        const QvAdapter::Interface& interface = adapter.interface();
        dprintfx(heartbeatDetail(),
                 "HB: Received adapter from %s:\n\t name(%s)\n\t address(%s)\n\t netmask (%s)\n\t config state(%s)\n",
                 machine.name.c_str(), adapter.interfaceName.c_str(), interface.address.c_str(),
                 interface.netmask.c_str(), adapter.configStateName());
        if (isUsable(interface))
            _tree.addAdapterToStatusPath(machine, adapter, time(nullptr));
        else
            dprintfx(heartbeatDetail(), "HB: Ignoring this adapter due to invalid IPv4 address or netmask\n");
    });
}

QvAdapterHeartbeat AdapterIntake::generateHeartbeatMap(const RegMgrMachine& sendMachine)
{
    QvAdapterHeartbeat map{settings().ports.adapterHeartbeat, get_adapter_heartbeat_interval(), {}};
    const Interfaces receivers = receivingInterfaces(sendMachine);
    for (const QvAdapter::Interface& sender : usableInterfaces(sendMachine))
        if (insertMatchedHeartbeatPairs(map, sender, receivers) == Pairing::NoPartner)
            _tree.removeAdapterFromStatusPath(sendMachine, sender.address);
    dprintfx(Debug::Progress, "HB: Setting adapter heartbeat port to %d\n", map.port);
    dprintfx(Debug::Progress, "HB: Setting adapter heartbeat interval to %d\n", map.interval);
    map.dump(HeartbeatLines);
    return map;
}

void AdapterIntake::stopMonitoring(RegMgrMachine& machine)
{
    const MachineWriteLock hold(machine);
    _tree.removeAllAdaptersOfMachine(machine);
    removeRegionMachine(machine.name);
}

void AdapterIntake::addRegionMachine(const string& name)
{
    const WriteLock hold(_regionMachineNamesLock, "addRegionMachine");
    if (_knownNames.insert(name).second)
        _regionMachineNames.push_back(name);
}

void AdapterIntake::removeRegionMachine(const string& name)
{
    const WriteLock hold(_regionMachineNamesLock, "removeRegionMachine");
    if (_knownNames.erase(name))
        std::erase(_regionMachineNames, name);
}

bool AdapterIntake::isRegionMachine(const string& name) const
{
    const ReadLock hold(_regionMachineNamesLock, "isRegionMachine");
    return _knownNames.contains(name);
}

void AdapterIntake::dumpRegionMachineNames() const
{
    dprintfx(HeartbeatLines, "HB:dump: >>>>> Region machines >>>>>\n");
    const ReadLock hold(_regionMachineNamesLock, "dumpRegionMachineNames");
    for (size_t index = 0; index < _regionMachineNames.size(); ++index)
        dprintfx(HeartbeatLines, "HB:dump: machine[%zu]=%s\n", index, _regionMachineNames[index].c_str());
    dprintfx(HeartbeatLines, "HB:dump: <<<<< Region Machines <<<<<\n");
}

} // namespace regmgr
