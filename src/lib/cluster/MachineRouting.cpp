// A machine's attribute table, and which of its attributes each request carries.
#include "cluster/QvMachine.h"

#include "sdo/Attribute.h"

#include <algorithm>

namespace {

// Those who report an attribute, and the managers that pass it on.
constexpr RouteDaemons StartdSide{QV_XactStartd, QV_XactRegMgr, QV_XactResd};
// Region managers are absent here, so they do not pass on what a schedd reports.
constexpr RouteDaemons ScheddSide{QV_XactSchedd, QV_XactResd};
// For attributes that a startd does not send itself, such as the heartbeat status and the
// hardware.
constexpr RouteDaemons Managers{QV_XactRegMgr, QV_XactResd};
// A region manager passes on only what it was told, not its own idea of the configuration.
constexpr RouteDaemons Configured{QV_XactResd};

bool isAboutAdapters(const Attribute& attribute)
{
    return attribute.id() == QV_VarAdapterList;
}

// The region manager is among the senders of all three attributes in the table below, so none of
// them is held back from its status report. The machine's name is not included, and bufferMachine
// sends it separately.
bool isAboutHeartbeats(const Attribute& attribute)
{
    return isAboutAdapters(attribute) || attribute.id() == QV_VarMachineHeartbeatStatus ||
           attribute.id() == QV_VarStartdState;
}

} // namespace

// The order of the arguments is the order on the wire, so sender and reader must share it. The
// same counts also have separate entries in the attribute table; a new count needs adding in both
// places.
bool QvMachine::ScheddCounts::route(QvStream& stream)
{
    return stream.routeAll(total, idle, pending, starting, running, unexpanded, held, removed, removePending,
                           completed);
}

// The table ties each identifier to a member, or to a member of a nested part through two member
// pointers. The daemons in from are those that may send the attribute, and to narrows the
// receivers as well. An attribute goes out only if it passes these limits and the selection made
// by routePlan.
const AttributeTable& QvMachine::attributes() const
{
    using M = QvMachine;
    using Config = MachineSettings;
    // The energy entries differ on purpose. The ac and dc amounts are what was measured since the
    // last update, and travel only from startds and region managers. The resource manager sends
    // the weekly and total sums instead, so a receiver never adds its share twice.
    static const AttributeTable table = AttributeTable::of<M>({
        ATTRIBUTE(QV_VarMachineName, &M::name).from(QV_XactResd).to({QV_XactCommand, QV_XactAPI}),
        ATTRIBUTE(QV_VarTimeStamp, &M::timeStamp).from(QV_XactResd),
        ATTRIBUTE(QV_VarResourceList, &M::resources).from(QV_XactResd),
        ATTRIBUTE(QV_VarAdapterList, &M::adapters).from(StartdSide),
        ATTRIBUTE(QV_VarRefreshAdapterList, &M::refreshAdapterList).from(StartdSide),
        ATTRIBUTE(QV_VarMachineHeartbeatStatus, &M::_heartbeatStatus).from(Managers),

        ATTRIBUTE(QV_VarMachineGroup, &M::config, &Config::group).from(Configured),
        ATTRIBUTE(QV_VarMachineRegion, &M::config, &Config::region).from(Configured),
        ATTRIBUTE(QV_VarMachineIsland, &M::config, &Config::island).from(Configured),
        ATTRIBUTE(QV_VarStartdRunsHere, &M::config, &Config::startdRunsHere).from(Configured),
        ATTRIBUTE(QV_VarScheddRunsHere, &M::config, &Config::scheddRunsHere).from(Configured),
        ATTRIBUTE(QV_VarScheddFenced, &M::config, &Config::scheddFenced).from(ScheddSide),
        ATTRIBUTE(QV_VarSubmitOnly, &M::config, &Config::submitOnly).from(Configured),
        ATTRIBUTE(QV_VarMasterNodeExclusive, &M::config, &Config::masterNodeExclusive).from(Configured),
        ATTRIBUTE(QV_VarMachineSpeed, &M::config, &Config::speed).from(Configured),
        ATTRIBUTE(QV_VarMachineMode, &M::config, &Config::mode).from(Configured),
        ATTRIBUTE(QV_VarMaxStarters, &M::config, &Config::maxStarters).from(Configured),
        ATTRIBUTE(QV_VarMaxDstgStarters, &M::config, &Config::maxStagingStarters).from(Configured),
        ATTRIBUTE(QV_VarPrestartedStarters, &M::config, &Config::prestartedStarters).from(Configured),
        ATTRIBUTE(QV_VarClassList, &M::config, &Config::classes).from(Configured),
        ATTRIBUTE(QV_VarPoolList, &M::config, &Config::pools).from(Configured),
        ATTRIBUTE(QV_VarFeatureList, &M::config, &Config::features).from(Configured),
        ATTRIBUTE(QV_VarPowerPolicy, &M::config, &Config::powerPolicy).from(Configured),
        ATTRIBUTE(QV_VarSuperNode, &M::config, &Config::superNode).from(Configured),
        ATTRIBUTE(QV_VarSuperSegment, &M::config, &Config::superSegment).from(Configured),
        ATTRIBUTE(QV_VarShuffleExchangeSegment, &M::config, &Config::shuffleSegment).from(Configured),
        ATTRIBUTE(QV_VarSector, &M::config, &Config::sector).from(Configured),

        ATTRIBUTE(QV_VarArchitecture, &M::hardware, &MachineHardware::architecture).from(Managers),
        ATTRIBUTE(QV_VarOpSys, &M::hardware, &MachineHardware::opsys).from(Managers),
        ATTRIBUTE(QV_VarCpus, &M::hardware, &MachineHardware::cpus).from(Managers),
        ATTRIBUTE(QV_VarRealMemory, &M::hardware, &MachineHardware::realMemory).from(Managers),
        ATTRIBUTE(QV_VarTotalRealMemory, &M::hardware, &MachineHardware::totalRealMemory).from(Managers),
        ATTRIBUTE(QV_VarLargePageSize, &M::hardware, &MachineHardware::largePageSize).from(Managers),
        ATTRIBUTE(QV_VarLargePageCount, &M::hardware, &MachineHardware::largePageCount).from(Managers),
        ATTRIBUTE(QV_VarSwapSpace, &M::startd, &Startd::swapSpace).from(Managers),

        ATTRIBUTE(QV_VarStartdState, &M::startd, &Startd::state).from(StartdSide),
        ATTRIBUTE(QV_VarStartdRunning, &M::startd, &Startd::running).from(StartdSide),
        ATTRIBUTE(QV_VarStartdEnteredCurrentState, &M::startd, &Startd::enteredState).from(StartdSide),
        ATTRIBUTE(QV_VarStartdStartTime, &M::startd, &Startd::startTime).from(StartdSide),
        ATTRIBUTE(QV_VarStartdConfigTime, &M::startd, &Startd::configTime).from(StartdSide),
        ATTRIBUTE(QV_VarStartdMicroSecTime, &M::startd, &Startd::microseconds).from(StartdSide),
        ATTRIBUTE(QV_VarKeyboardIdle, &M::startd, &Startd::keyboardIdle).from(StartdSide),
        ATTRIBUTE(QV_VarCustomMetric, &M::startd, &Startd::customMetric).from(StartdSide),
        ATTRIBUTE(QV_VarLoadAverage, &M::startd, &Startd::loadAverage).from(StartdSide),
        ATTRIBUTE(QV_VarDisk, &M::startd, &Startd::disk).from(StartdSide),
        ATTRIBUTE(QV_VarMachineTmp, &M::startd, &Startd::tmp).from(StartdSide),
        ATTRIBUTE(QV_VarFreeRealMemory, &M::startd, &Startd::freeRealMemory).from(StartdSide),
        ATTRIBUTE(QV_VarLargePageFree, &M::startd, &Startd::largePageFree).from(StartdSide),
        ATTRIBUTE(QV_VarPagesPagedIn, &M::startd, &Startd::pagesIn).from(StartdSide),
        ATTRIBUTE(QV_VarPagesPagedOut, &M::startd, &Startd::pagesOut).from(StartdSide),
        ATTRIBUTE(QV_VarPagesFreed, &M::startd, &Startd::pagesFreed).from(StartdSide),
        ATTRIBUTE(QV_VarPagesScanned, &M::startd, &Startd::pagesScanned).from(StartdSide),
        ATTRIBUTE(QV_VarRSetSupportType, &M::startd, &Startd::rsetSupport).from(StartdSide),
        ATTRIBUTE(QV_VarSmtState, &M::startd, &Startd::smtState).from(StartdSide),
        ATTRIBUTE(QV_VarStepList, &M::startd, &Startd::steps).from(StartdSide),

        ATTRIBUTE(QV_VarSubnet, &M::particulars, &Particulars::subnet).from(StartdSide),
        ATTRIBUTE(QV_VarStartExpression, &M::particulars, &Particulars::startExpression).from(StartdSide),
        ATTRIBUTE(QV_VarSuspendExpression, &M::particulars, &Particulars::suspendExpression).from(StartdSide),
        ATTRIBUTE(QV_VarContinueExpression, &M::particulars, &Particulars::continueExpression).from(StartdSide),
        ATTRIBUTE(QV_VarVacateExpression, &M::particulars, &Particulars::vacateExpression).from(StartdSide),
        ATTRIBUTE(QV_VarKillExpression, &M::particulars, &Particulars::killExpression).from(StartdSide),
        ATTRIBUTE(QV_VarAvailableCpus, &M::particulars, &Particulars::availableCpus).from(StartdSide),
        ATTRIBUTE(QV_VarMcmList, &M::particulars, &Particulars::mcms).from(StartdSide),
        ATTRIBUTE(QV_VarReservationList, &M::particulars, &Particulars::reservations).from(StartdSide),
        ATTRIBUTE(QV_VarMachineLevelDelay, &M::particulars, &Particulars::levelDelay).from(StartdSide),

        ATTRIBUTE(QV_VarScheddState, &M::scheddState).from(ScheddSide),
        ATTRIBUTE(QV_VarScheddTotalJobs, &M::schedd, &ScheddCounts::total).from(ScheddSide),
        ATTRIBUTE(QV_VarScheddIdle, &M::schedd, &ScheddCounts::idle).from(ScheddSide),
        ATTRIBUTE(QV_VarScheddPending, &M::schedd, &ScheddCounts::pending).from(ScheddSide),
        ATTRIBUTE(QV_VarScheddStarting, &M::schedd, &ScheddCounts::starting).from(ScheddSide),
        ATTRIBUTE(QV_VarScheddRunning, &M::schedd, &ScheddCounts::running).from(ScheddSide),
        ATTRIBUTE(QV_VarScheddUnexpanded, &M::schedd, &ScheddCounts::unexpanded).from(ScheddSide),
        ATTRIBUTE(QV_VarScheddHeld, &M::schedd, &ScheddCounts::held).from(ScheddSide),
        ATTRIBUTE(QV_VarScheddRemoved, &M::schedd, &ScheddCounts::removed).from(ScheddSide),
        ATTRIBUTE(QV_VarScheddRemovePending, &M::schedd, &ScheddCounts::removePending).from(ScheddSide),
        ATTRIBUTE(QV_VarScheddCompleted, &M::schedd, &ScheddCounts::completed).from(ScheddSide),

        ATTRIBUTE(QV_VarMachineS3PerDay, &M::energy, &Energy::suspendsToday).from(QV_XactResd),
        ATTRIBUTE(QV_VarMachineS3TimeStamp, &M::energy, &Energy::dayStamp).from(QV_XactResd),
        ATTRIBUTE(QV_VarEnergyAwareEnabled, &M::energy, &Energy::aware).from(StartdSide),
        ATTRIBUTE(QV_VarPowerState, &M::energy, &Energy::powerState).from(StartdSide),
        ATTRIBUTE(QV_VarPowerFrequency, &M::energy, &Energy::frequency).from(StartdSide),
        ATTRIBUTE(QV_VarSupportedFrequencies, &M::energy, &Energy::supportedFrequencies).from(StartdSide),
        ATTRIBUTE(QV_VarMachineEnergyFlag, &M::energy, &Energy::flag).from(StartdSide),
        ATTRIBUTE(QV_VarMachineACEnergy, &M::energy, &Energy::ac).from({QV_XactStartd, QV_XactRegMgr}),
        ATTRIBUTE(QV_VarMachineDCEnergy, &M::energy, &Energy::dc).from({QV_XactStartd, QV_XactRegMgr}),
        ATTRIBUTE(QV_VarMachineACEnergyAccu, &M::energy, &Energy::weeklyAc).from(QV_XactResd),
        // AC energy despite its name: qvrstatus prints it as the total.
        ATTRIBUTE(QV_VarMachineDCEnergyAccu, &M::energy, &Energy::totalAc).from(QV_XactResd),
    });
    return table;
}

// An update clears the change bits of what it sends, so its encoder holds the machine's lock for writing.
RoutePlan QvMachine::routePlan(QvStream& stream)
{
    // The command alone decides the plan. Its parts are what to send, whether sending clears the
    // change bits, and an optional test that selects attributes.
    switch (stream.routeFlag().command()) {
    case StartdInfoTransaction:
    case ScheddInfoTransaction:
    case ForwardStartdInfoTransaction:
        // encode relies on this flag to know that the pending energy and the refresh request have
        // been passed on.
        return {RoutePlan::Update, true};
    case SendAllAdapters:
    case AdapterStatusCmd:
        // Sends the adapter list whether or not it has changed. The change bits stay, so the next
        // update still carries what is due.
        return {RoutePlan::Everything, false, isAboutAdapters};
    case SendHeartbeatStatusCmd:
        return {RoutePlan::Everything, false, isAboutHeartbeats};
    default:
        return {};
    }
}

// Clearing happens only after the base class has encoded successfully. After a failure the change
// bits, the energy and the refresh request remain for the next attempt.
bool QvMachine::encode(QvStream& stream)
{
    if (!Context::encode(stream))
        return false;
    // A schedd's update is excepted although its plan clears change bits. By the table a schedd
    // sends neither the energy amounts nor the refresh request, so resetting them here would lose
    // values that never went out.
    if (routePlan(stream).clearsChangeBits && stream.routeFlag().command() != ScheddInfoTransaction) {
        changes.resetAllChangeBits();
        // The receiver adds what arrives, so each amount may be sent once only. A startd that
        // sends 500 joules and then measures 300 more sends 300, and the receiver reaches 800;
        // without the reset it would send 800 and the receiver would reach 1300.
        energy.ac = energy.dc = 0;
        // The request has been delivered, and must not be repeated in each later update.
        refreshAdapterList = false;
    }
    return true;
}

// Most attributes simply replace the stored value. Three kinds need the old value as well: a
// startd's adapter list, the power state and the two energy amounts.
bool QvMachine::decode(QV_Specification id, QvStream& stream)
{
    // Only a startd's list is merged. One from a region manager or the resource manager brings
    // heartbeat states that count, and is taken as it comes.
    if (id == QV_VarAdapterList && stream.sender() == QV_XactStartd)
        return decodeAdaptersOfStartd(stream);
    if (id == QV_VarPowerState) {
        const PowerStates before = energy.powerState;
        const bool decoded = Context::decode(id, stream);
        // Only a real change moves the old state to previousPowerState. If the same state is
        // reported twice, the second report leaves the earlier one in place; otherwise both would
        // end up equal.
        if (energy.powerState != before)
            energy.previousPowerState = before;
        return decoded;
    }
    if (id != QV_VarMachineACEnergy && id != QV_VarMachineDCEnergy)
        return Context::decode(id, stream);
    double& joules = id == QV_VarMachineACEnergy ? energy.ac : energy.dc;
    // The amount not yet passed on is set aside and added back afterwards, because decoding
    // overwrites the member. With 200 joules pending and 500 arriving, the result is 700. The
    // member is zeroed first so that a decode which fails without touching it restores 200 and not
    // 400.
    const double notPassedOn = std::exchange(joules, 0);
    const bool decoded = Context::decode(id, stream);
    joules += notPassedOn;
    return decoded;
}

// Heartbeat states are the region manager's to give: an adapter that stays keeps its own.
bool QvMachine::decodeAdaptersOfStartd(QvStream& stream)
{
    // A full copy serves two ends: the source of the known heartbeat states, and the list to
    // return to when decoding fails partway.
    const std::vector<QvAdapter> before = adapters;
    if (!Context::decode(QV_VarAdapterList, stream)) {
        adapters = before;
        return false;
    }
    forEachInterface(adapters, [&](QvAdapter& adapter) {
        // An adapter with no match is new, or has changed its address, and its heartbeat is
        // unknown until the region manager gives a state.
        HeartbeatStatus_t status = HB_UNKNOWN;
        forEachInterface(before, [&](const QvAdapter& known) {
            // Name and interface must both agree. interface() picks the IPv4 or IPv6 side by the
            // configuration, so a change on the other side alone does not lose the state.
            if (known.name == adapter.name && known.interface() == adapter.interface())
                status = known.heartbeatStatus;
        });
        // Going through the setter also works out the connection status again, from the
        // configuredUp that has just arrived. An adapter known as HB_DOWN that is now configured
        // down becomes Down and no longer NotConnected.
        adapter.setAdapterHeartbeatStatusValue(status);
    });
    return true;
}
