// The requests that the region manager sends, apart from its heartbeat status reports.
#pragma once

#include "cluster/Heartbeats.h"
#include "fwork/TransAction.h"

namespace regmgr {

// Peers older than this know nothing of energy and power.
inline constexpr int FirstEnergyVersion = 230;

using ConcurrentRequest = Concurrent<OutboundTransAction>;

// Tells the resource manager that this machine manages its region, and then asks for the energy coefficients.
struct RegMgrnotifyRESDOutboundTransaction final : ConcurrentRequest {
    RegMgrnotifyRESDOutboundTransaction() : ConcurrentRequest(RegMgrNotifyCmd) {}
    bool do_command() override;
};

// The region manager's sign of life.
struct RegMgrInfoOutboundTransAction final : ConcurrentRequest {
    RegMgrInfoOutboundTransAction() : ConcurrentRequest(RegmgrInfoTransaction) {}
    bool do_command() override;
};

// What has changed in the region's machines, as of the moment of sending.
struct ForwardStartdInfoOutboundTransaction final : ConcurrentRequest {
    static constexpr int Retries = 2;

    ForwardStartdInfoOutboundTransaction() : ConcurrentRequest(ForwardStartdInfoTransaction, Retries) {}
    bool do_command() override;
    _reinit_rc reInit() override;
};

struct GetEnergyCoefficientsOutboundTransaction final : ConcurrentRequest {
    GetEnergyCoefficientsOutboundTransaction() : ConcurrentRequest(GetEnergyCoEfficientsCmd) {}
    bool do_command() override;
};

// Passes on a startd's word that its node is working again.
class SendPowerModeOutboundTransaction final : public OutboundTransAction {
public:
    explicit SendPowerModeOutboundTransaction(const string& mode);
    bool do_command() override;

private:
    static constexpr int Retries = 3;

    const string data;
};

// Not retried: the next tick of the status management timer asks again.
struct GetPowerStateOutboundTransaction final : ConcurrentRequest {
    GetPowerStateOutboundTransaction() : ConcurrentRequest(GetPowerStateCmd, 0) {}
    bool do_command() override;
};

// Tells a startd where to send its heartbeats.
class AdapterHeartbeatMap final : public OutboundTransAction {
public:
    explicit AdapterHeartbeatMap(QvAdapterHeartbeat map)
        : OutboundTransAction(AdapterHeartbeatCmd), adapterHeartbeat(std::move(map))
    {}
    bool do_command() override;

private:
    const QvAdapterHeartbeat adapterHeartbeat;
};

} // namespace regmgr
