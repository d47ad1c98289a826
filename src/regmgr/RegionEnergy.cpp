// Coefficients and power states.
#include "regmgr/RegionEnergy.h"

namespace regmgr {
namespace {

// Keeps the latest word on energy coefficients and node power states in memory behind one lock, so
// that startd threads can ask without waiting for the resource manager. Coefficients go from
// unknown to held or disabled and never back to unknown. Power states matter only while suspension
// is enabled, when they decide whether a silent node is excused.
constexpr const char* LockName = "energy lock";
// A node that is not in the map gets this value, and a node stored with the same value is treated
// alike.
constexpr auto NoPowerState = PowerStates();

} // namespace

void RegionEnergy::noteCoefficientsRequested()
{
    const WriteLock hold(energy_lock, LockName);
    // hasData stays as it is, so coefficients already held are still handed out while new ones are
    // on their way.
    prepareEnergyData = true;
}

void RegionEnergy::storeCoefficients(Ref<QvCoEfficients> coefficients)
{
    const WriteLock hold(energy_lock, LockName);
    engCoeff = std::move(coefficients);
    // Set under the same lock as engCoeff, so no reader sees Held before the coefficients are in
    // place.
    hasData = Held;
    prepareEnergyData = false;
}

void RegionEnergy::noteDisabled()
{
    const WriteLock hold(energy_lock, LockName);
    // engCoeff is not cleared here, so a reader must go by hasEngData and not by whether
    // coefficients are present.
    hasData = Disabled;
    prepareEnergyData = false;
}

RegionEnergy::Answer RegionEnergy::answerForStartd() const
{
    const ReadLock hold(energy_lock, LockName);
    if (hasData == Held)
        dprintfx(Debug::Progress, "%s: The regmgr has data from resmgr\n", __PRETTY_FUNCTION__);
    else if (hasData == Disabled)
        dprintfx(Debug::Progress, "%s: The energy function is disabled.\n", __PRETTY_FUNCTION__);
    else if (prepareEnergyData)
        dprintfx(Debug::Progress, "%s: The regmgr is downloading coefficients, try later.\n", __PRETTY_FUNCTION__);
    // Both parts are taken under one read lock and therefore belong together.
    return {hasData, engCoeff};
}

void RegionEnergy::setS3Enabled(bool enabled)
{
    const WriteLock hold(energy_lock, LockName);
    s3_enabled = enabled;
}

bool RegionEnergy::isS3Enabled() const
{
    const ReadLock hold(energy_lock, LockName);
    return s3_enabled;
}

void RegionEnergy::storePowerStates(const Strings& nodes, const std::vector<PowerStates>& states)
{
    const WriteLock hold(energy_lock, LockName);
    // The two lists run in parallel, so states needs an entry for each node. Nodes that are not
    // named keep their earlier state.
    for (size_t index = 0; index < nodes.size(); ++index) {
        node_pstate[nodes[index]] = states[index];
        dprintfx(Debug::Progress, "%s: updated from resmgr: node=%s, power state=%d.\n", __PRETTY_FUNCTION__,
                 nodes[index].c_str(), states[index]);
    }
}

bool RegionEnergy::excusesSilenceOf(const string& node) const
{
    const ReadLock hold(energy_lock, LockName);
    // Without suspension no silence is excused, whatever states are stored.
    if (!s3_enabled)
        return false;
    const auto known = node_pstate.find(node);
    const PowerStates state = known == node_pstate.end() ? NoPowerState : known->second;
    dprintfx(Debug::Daemon, "HB: %s's power state = %d.\n", node.c_str(), state);
    return state == NoPowerState || isSleeping(state);
}

} // namespace regmgr
