// The table of the manager roles.
#include "master/Roles.h"

#include "cluster/QvCluster.h"
#include "fwork/RASModule.h"

namespace master {

// Keeps what sets the manager roles apart in one table, so that other code can serve each role
// along the same path. The role's value is the index, so the rows must stand in the order of
// ManagerRole, or a role would get another's commands and texts. The table is static, so a
// reference to a row may be kept, as NotifyStreamCommandOut does. Who may hold a role is not in
// the table, since it depends on the configuration; candidatesOf looks that up on each call.
const RoleTraits& traitsOf(ManagerRole role)
{
    // clang-format off
    static constexpr RoleTraits Roles[] = {
        {ManagerRole::Central, CM, CMheartbeatCmd, CMrequestCmd, CMnotifyCmd, CMretiringCmd, CMtimeoutCmd,
         "central manager", "Central Manager", "CM", "CM", "Cm", "cmr_list",
         "CENTRAL_MANAGER_HEARTBEAT_INTERVAL", "CENTRAL_MANAGER_TIMEOUT",
         "Central manager recovery took place", RasEvent::ManagerDown, "central_manager",
         "Primary CM machine", "an alternate CM machine", "CMnotifyCommandIn::do_command",
         "Received CM_NOTIFY. CM machine", "", "that central manager", "CM", 0xEF583C1A},
        {ManagerRole::Resource, RESD, RESDheartbeatCmd, RESDrequestCmd, RESDnotifyCmd, RESDretiringCmd, RESDtimeoutCmd,
         "resource manager", "Resource Manager", "RESD", "RESD", "Resd", "resdr_list",
         "RESOURCE_MANAGER_HEARTBEAT_INTERVAL", "RESOURCE_MANAGER_TIMEOUT",
         "Resource manager recovery took place", RasEvent::ResourceManagerDown, "resource manager",
         "Primary RESD machine", "an alternate RESD machine", "RESDnotifyCommandIn::do_command",
         "Received RESD_NOTIFY. RESD machine", " ", "resource manager", "resd", 0xE0C3C6F7},
        {ManagerRole::Region, REGMGR, RegMgrHeartbeatCmd, RegMgrRequestCmd, RegMgrNotifyCmd, RegMgrRetiringCmd,
         RegMgrTimeoutCmd,
         "region manager", "Region Manager", "RegMgr", "REGMGR", "RegMgr", "regmgrr_list",
         "FAILOVER_HEARTBEAT_INTERVAL", "FAILOVER_HEARTBEAT_RETRIES",
         "Region manager recovery took place", RasEvent::RegionManagerDown, "region manager",
         "Primary Region Manager machine", "an Alternate Region Manager machine", "REGMGR_NOTIFY",
         "Received REGMGR_NOTIFY from machine", "", "region manager", "REGMGR", 0x3AD5F53E},
    };
    // clang-format on
    return Roles[static_cast<size_t>(role)];
}

Strings candidatesOf(ManagerRole role)
{
    if (role != ManagerRole::Region)
        return role == ManagerRole::Central ? settings().centralManagers : settings().resourceManagers;
    // Region managers are listed per region, so the answer depends on where this machine belongs.
    // If its region is not found, the list is empty, and callers such as Notifier::forward then
    // exclude nobody on that account.
    const QvRegion* const region = QvCluster::this_cluster().getRegion(QvMachine::local().getMyRegion());
    return region ? region->get_region_mgr_list() : Strings();
}

} // namespace master
