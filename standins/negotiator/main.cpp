// Stands in for the central manager and its collector: it takes what is sent to them.
#include "cluster/Energy.h"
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
