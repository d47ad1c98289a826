// Entering, raising, lowering and dumping the monitored interfaces.
#include "regmgr/AdapterStatusTree.h"

#include "cluster/Heartbeats.h"
#include "fwork/RepeatedLines.h"
#include "regmgr/HeartbeatLog.h"

#include <ranges>

namespace regmgr {
namespace {

constexpr const char* LockName = "Adapter Status Path";
constexpr const char* DumpRule = "HB:dump: =================================\n";

bool isLate(const RegMgrAdapter& record, time_t now, int interval)
{
    const time_t next = (record._missedCount + 1L) * interval + record._lastHeartbeatTime;
    dprintfx(heartbeatDetail(), "HB: Checking status of %s. last %ld; next  %ld; current %ld\n",
             record.interface().address.c_str(), record._lastHeartbeatTime, next, now);
    return next < now;
}

const char* statusNameOf(const QvMachine& machine)
{
    const MachineReadLock hold(machine);
    const HeartbeatStatus_t status = machine.machineHeartbeatStatusValue();
    return status == HB_UP ? "UP" : status == HB_DOWN ? "DOWN" : "UNKNOWN";
}

void dumpRecord(const RegMgrAdapter& record)
{
    const std::pair<const char*, string> lines[] = {
        {"Adapter name", record.name},
        {"Interface name", record.interfaceName},
        {"IP Address", record.ipv4.address},
        {"Netmask", record.ipv4.netmask},
        {"IPv6 Address", record.ipv6.address},
        {"Netmask v6", record.ipv6.netmask},
        {"Config State", record.configStateName()},
        {"Connection State", record.connectionStateName()},
        {"Heartbeat Status", translateAdapterHeartbeatStatusName(record.heartbeatStatus)},
        {"Last Heartbeat at", formatTime(record._lastHeartbeatTime, "%a %b %e %H:%M:%S %Y")},
        {"Missed count", string(record._missedCount)},
        {"Machine", record.machine->name},
        {"Machine Status", statusNameOf(*record.machine)},
    };
    dprintfx(HeartbeatLines, "HB:dump: >>>>>>>>>>>>>>>>>>>>>>>>>>\n");
    for (const auto& [title, value] : lines)
        dprintfx(HeartbeatLines, "HB:dump: \t%-18s: %s\n", title, value.c_str());
    dprintfx(HeartbeatLines, "HB:dump: <<<<<<<<<<<<<<<<<<<<<<<<<<\n");
}

} // namespace

bool AdapterStatusTree::addAdapterToStatusPath(RegMgrMachine& machine, const QvAdapter& adapter, time_t now)
{
    const string& address = adapter.interface().address;
    RegMgrAdapter record{adapter, &machine, QvAdapterHeartbeat::getSubnet(adapter.interface()).value_or(""), now};
    record.setAdapterHeartbeatStatusValue(HB_UNKNOWN);

    const WriteLock hold(_lock, LockName);
    if (!_records.try_emplace(address, record).second)
        return false;
    setWatched(address, true);
    _addressesOfMachine[&machine].push_back(address);
    subnets.addInterfaceToSubnet(record.subnet);
    dprintfx(
        heartbeatDetail(),
        "HB: %s: %s added to subnet; Config state is %s; Heartbeat status is %s; Enqueuing to adapter status path\n",
        __PRETTY_FUNCTION__, address.c_str(), record.configStateName(),
        translateAdapterHeartbeatStatusName(record.heartbeatStatus));
    return true;
}

void AdapterStatusTree::removeAdapterFromStatusPath(const RegMgrMachine& machine, const string& address)
{
    const WriteLock hold(_lock, LockName);
    if (std::erase(_addressesOfMachine[&machine], address) > 0)
        remove(address);
    else
        dprintfx(HeartbeatLines, "HB: %s: Adapter %s was not found in status tree\n", __PRETTY_FUNCTION__,
                 address.c_str());
}

void AdapterStatusTree::removeAllAdaptersOfMachine(const RegMgrMachine& machine)
{
    const WriteLock hold(_lock, LockName);
    for (const string& address : std::exchange(_addressesOfMachine[&machine], {}))
        remove(address);
}

void AdapterStatusTree::remove(const string& address)
{
    const RegMgrAdapter& record = _records.at(address);
    subnets.removeInterfaceFromSubnet(record.subnet, record.heartbeatStatus);
    dprintfx(
        heartbeatDetail(),
        "HB: %s: %s removed from subnet; Config state is %s; Heartbeat status is %s; Dequeuing from adapter status path\n",
        __PRETTY_FUNCTION__, address.c_str(), record.configStateName(),
        translateAdapterHeartbeatStatusName(record.heartbeatStatus));
    setWatched(address, false);
    _records.erase(address);
}

void AdapterStatusTree::setWatched(const string& address, bool watched)
{
    {
        const MutexLock hold(_watchedLock);
        if (watched)
            _watched.insert(address);
        else
            _watched.erase(address);
    }
    if (_watchedChanged)
        _watchedChanged(address, watched);
}

bool AdapterStatusTree::watches(const string& address) const
{
    const MutexLock watched(_watchedLock);
    return _watched.contains(address);
}

std::vector<string> AdapterStatusTree::watchedAddresses() const
{
    const MutexLock watched(_watchedLock);
    return {_watched.begin(), _watched.end()};
}

void AdapterStatusTree::setStatus(RegMgrAdapter& record, HeartbeatStatus_t status)
{
    if (record.heartbeatStatus == status)
        return;
    subnets.interfaceStatusChangeOnSubnet(record.subnet, record.heartbeatStatus, status);
    dprintfx(heartbeatDetail(), "HB: %s: %s heartbeat state is being changed from %s to %s\n", __PRETTY_FUNCTION__,
             record.name.c_str(), translateAdapterHeartbeatStatusName(record.heartbeatStatus),
             translateAdapterHeartbeatStatusName(status));
    record.setAdapterHeartbeatStatusValue(status);
    if (status != HB_UNKNOWN)
        record._alive = status == HB_UP;
}

void AdapterStatusTree::resetAllAdaptersHeartbeatStatus()
{
    const WriteLock hold(_lock, LockName);
    for (RegMgrAdapter& record : std::views::values(_records))
        setStatus(record, HB_UNKNOWN);
}

RegMgrMachine* AdapterStatusTree::setAdapterHeartbeatReceived(const string& address, time_t arrival)
{
    const WriteLock hold(_lock, LockName);
    const auto found = _records.find(address);
    if (found == _records.end()) {
        // Anybody can send heartbeats, from countless addresses.
        static RepeatedLines unknown(Second, RepeatedLines::Traced::Held);
        unknown.log(HeartbeatLines, address, "HB: %s: unknown interface %s at %ld\n", __PRETTY_FUNCTION__,
                    address.c_str(), arrival);
        return nullptr;
    }
    RegMgrAdapter& record = found->second;
    const bool cameUp = record.heartbeatStatus != HB_UP;
    record._lastHeartbeatTime = arrival;
    record._missedCount = 0;
    setStatus(record, HB_UP);
    dprintfx(heartbeatDetail(), "HB: Updated %s: hb time is %ld, missed count is %d\n", address.c_str(), arrival,
             record._missedCount);
    return cameUp ? record.machine : nullptr;
}

std::vector<StatusChange> AdapterStatusTree::lowerSilentAdapters(time_t now, int interval, int retries,
                                                                 const RegionEnergy& energy)
{
    std::vector<StatusChange> lowered;
    const WriteLock hold(_lock, LockName);
    for (auto& [address, record] : _records) {
        if (record.heartbeatStatus == HB_DOWN || !isLate(record, now, interval))
            continue;
        if (!energy.excusesSilenceOf(record.machine->name) && record._missedCount <= retries)
            ++record._missedCount;
        dprintfx(heartbeatDetail(), "HB: %s missed heartbeat; missed %d; max %d\n", address.c_str(),
                 record._missedCount, retries);
        if (record._missedCount >= retries) {
            setStatus(record, HB_DOWN);
            lowered.push_back({record.machine, address});
        }
    }
    return lowered;
}

HeartbeatStatus_t AdapterStatusTree::statusOf(const string& address) const
{
    const ReadLock hold(_lock, LockName);
    const auto found = _records.find(address);
    return found == _records.end() ? HB_UNKNOWN : found->second.heartbeatStatus;
}

bool AdapterStatusTree::hasInterfaceUp(const RegMgrMachine& machine) const
{
    const ReadLock hold(_lock, LockName);
    const auto addresses = _addressesOfMachine.find(&machine);
    if (addresses == _addressesOfMachine.end())
        return false;
    for (const string& address : addresses->second) {
        dprintfx(HeartbeatLines, "HB: checking status of %s\n", address.c_str());
        if (const RegMgrAdapter& record = _records.at(address); record._alive) {
            dprintfx(HeartbeatLines, "HB: Machine (%s) is HB_UP since Interface(%s) is HB_UP\n", machine.name.c_str(),
                     record.interfaceName.c_str());
            return true;
        }
    }
    return false;
}

void AdapterStatusTree::dumpAdapterStatusPath() const
{
    // A copy, so that heartbeats do not wait for the log, and machines are locked outside the tree.
    ReadLock hold(_lock, LockName);
    const std::map<string, RegMgrAdapter> records = _records;
    hold.release();

    dprintfx(HeartbeatLines, "HB:dump :=================================\n");
    dprintfx(HeartbeatLines, "HB:dump: ADAPTER STATUS TREE DUMP\n");
    dprintfx(HeartbeatLines, "%s", DumpRule);
    if (records.empty())
        dprintfx(HeartbeatLines, "HB:dump: No adapters were found in the status path at this time\n");
    for (const RegMgrAdapter& record : std::views::values(records))
        dumpRecord(record);
    dprintfx(HeartbeatLines, "%s", DumpRule);
}

} // namespace regmgr
