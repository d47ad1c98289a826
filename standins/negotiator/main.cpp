// Stands in for the central manager and its collector: it takes what is sent to them.
#include "cluster/Energy.h"
#include "cluster/Heartbeats.h"
#include "cluster/Reports.h"
#include "standins/common/StandIn.h"

namespace standin {

namespace {

// "name=state" for each machine.
bool takeMachines(const Incoming& request)
{
    datum record;
    Strings states;
    const auto decodeMachine = [&](QvMachine& machine, QvStream& stream) {
        const MachineWriteLock hold(machine);
        const bool decoded = machine.route(stream);
        states.push_back(machine.name + '=' + machine.startd.state);
        return decoded;
    };
    return request.stream.receiveRecord(record) &&
           readForwardedRecord(record, request.stream.routeFlag(), decodeMachine, [](QvMachineGroup&) {}) &&
           request.record(states);
}

// A line for each machine: its name, its startd's state, its heartbeat status and "adapter=status" for each adapter.
bool takeHeartbeatStatus(const Incoming& request)
{
    datum record;
    if (!request.stream.receiveRecord(record))
        return false;
    ReportStream stream(std::as_const(record), request.stream.routeFlag());
    int count = 0;
    for (stream.get(count); count > 0; --count) {
        string name;
        QvMachine machine;
        if (!stream.get(name, machine))
            return false;
        Strings adapters;
        forEachInterface(machine.adapters, [&](const QvAdapter& adapter) {
            adapters.push_back(adapter.name + '=' + translateAdapterHeartbeatStatusName(adapter.heartbeatStatus));
        });
        const string status = translateAdapterHeartbeatStatusName(machine.machineHeartbeatStatusValue());
        request.record(name, machine.startd.state, status, adapters);
    }
    return request.stream.sendRecord(1);
}

// The frequencies that have coefficients.
bool takeEnergyAwareInfo(const Incoming& request)
{
    bool aware = false;
    Ref<QvCoEfficients> coefficients = makeRef<QvCoEfficients>();
    if (!request.stream.get(aware) || (aware && !request.stream.get(coefficients)))
        return false;
    std::vector<long> frequencies;
    for (const ENERGY_COEFFICIENTS& model : coefficients->values)
        frequencies.push_back(long(model.power_frequency));
    return request.record(aware, frequencies);
}

class Negotiator : public StandIn {
public:
    Negotiator() : StandIn("negotiator", QV_XactCM, &Settings::negotiator, &Ports::negotiator) {}

private:
    void setUp() override
    {
        serves(ForwardStartdInfoTransaction, takeMachines);
        serves(SendHeartbeatStatusCmd, takeHeartbeatStatus);
        serves(EnergyAwareInfoCmd, takeEnergyAwareInfo);
        serves(SendChgPowerStateRetCodeCmd, [](const Incoming& request) { return recordPowerStates(request, {}); });
        records(FlushCmd);
        records<int, int>(SendDaemonsRunsHereCmd);
    }

    void started() override
    {
        if (!openStreamListener(_collector, settings().ports.collector))
            exitNow(1);
        QvMachine::local().queueStreamMaster(notice(CMnotifyCmd, 0));
    }

    ListenInfo _collector{commands};
};

} // namespace

} // namespace standin

int main(int argc, char** argv)
{
    (new standin::Negotiator)->main(argc, argv);
}
