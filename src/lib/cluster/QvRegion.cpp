// A region's attributes and pending verifications.
#include "cluster/QvRegion.h"

#include "sdo/Attribute.h"

namespace {

constexpr const char* RegionLockName = "region_lock";

} // namespace

const AttributeTable& QvRegion::attributes() const
{
    static const AttributeTable table = AttributeTable::of<QvRegion>({
        ATTRIBUTE(QV_VarRegionName, &QvRegion::name),
        ATTRIBUTE(QV_VarRegionActiveRegionMgr, &QvRegion::_activeRegMgr),
        ATTRIBUTE(QV_VarRegionMgrList, &QvRegion::_managers),
        ATTRIBUTE(QV_VarAdapterHeartbeatInterval, &QvRegion::_heartbeatInterval),
        ATTRIBUTE(QV_VarAdapterHeartbeatRetries, &QvRegion::_heartbeatRetries),
    });
    return table;
}

void QvRegion::contextReadLock(QvStream*)
{
    acquireTraced(lock(), ReadLockType, RegionLockName, std::source_location::current());
}

void QvRegion::contextUnLock(QvStream*)
{
    releaseTraced(lock(), RegionLockName, std::source_location::current());
}

bool QvRegion::hasActiveRegMgr() const
{
    const string active = get_activeRegMgr();
    return !active.empty() && active != NoManager;
}

void QvRegion::setAdapterHeartbeat(int interval, int retries)
{
    const WriteLock hold(lock(), RegionLockName);
    _heartbeatInterval = interval < 1 ? DefaultHeartbeatInterval : interval;
    _heartbeatRetries = retries < 1 ? DefaultHeartbeatRetries : retries;
}

void QvRegion::addStartdListToVerify(const HostTable& startds)
{
    const WriteLock hold(lock(), RegionLockName);
    if (!_startdsToVerify)
        _startdsToVerify = Ref<HostTable>(new HostTable, "void QvRegion::addStartdListToVerify(HostTable*)");
    _startdsToVerify->addAll(startds);
}

Ref<HostTable> QvRegion::getStartdsToVerify()
{
    const WriteLock hold(lock(), RegionLockName);
    return std::move(_startdsToVerify);
}

void QvRegion::queueRegMgr(Ref<OutboundTransAction> transaction) const
{
    if (QvMachine* const manager = QvMachine::find(get_activeRegMgr()))
        manager->queueRegMgr(std::move(transaction));
}
