// The attributes of the energy records.
#include "cluster/Energy.h"

#include "sdo/Attribute.h"
#include "util/Debug.h"

namespace {

// Enumerators without a value count on from the one before, so QV_VarCappingResetTime is 153007
// and QV_VarEnergyTagRows is 154006. Add new ones at the end of a group: one put in the middle
// renumbers those after it.
enum : QV_Specification {
    QV_VarCoEfficients = 152001,
    QV_VarCappingAC = 153001,
    QV_VarCappingACAccu,
    QV_VarCappingNonComputeAC,
    QV_VarCappingNonComputeAccu,
    QV_VarCappingThreshold,
    QV_VarCappingStartTime,
    QV_VarCappingResetTime,
    QV_VarEnergyTagName = 154001,
    QV_VarEnergyTagUser,
    QV_VarEnergyTagUid,
    QV_VarEnergyTagStepId,
    QV_VarEnergyTagLastUsed,
    QV_VarEnergyTagRows,
};

} // namespace

const AttributeTable& QvCoEfficients::attributes() const
{
    // Built on the first call and shared by all objects, since it holds pointers to members and no
    // values.
    static const AttributeTable table =
        AttributeTable::of<QvCoEfficients>({ATTRIBUTE(QV_VarCoEfficients, &QvCoEfficients::values)});
    return table;
}

void QvCoEfficients::displayCoEfficients() const
{
    // The names bind by position to the two fields of ENERGY_COEFFICIENTS, so their order there
    // matters. An empty list logs nothing.
    for (const auto& [frequency, factors] : values)
        dprintfx(Debug::Progress, "Coefficients at %.0f kHz: %g %g %g %g %g %g\n", frequency, factors[0], factors[1],
                 factors[2], factors[3], factors[4], factors[5]);
}

const AttributeTable& QvEngCappingStats::attributes() const
{
    using Stats = QvEngCappingStats;
    // The threshold is energy_val, which is in kilowatt hours while the other energies are in
    // joules. A cap of 2 equals 7,200,000 joules, so convert before comparing.
    static const AttributeTable table = AttributeTable::of<Stats>({
        ATTRIBUTE(QV_VarCappingAC, &Stats::ac),
        ATTRIBUTE(QV_VarCappingACAccu, &Stats::ac_accu),
        ATTRIBUTE(QV_VarCappingNonComputeAC, &Stats::non_comp_ac),
        ATTRIBUTE(QV_VarCappingNonComputeAccu, &Stats::non_comp_accu),
        ATTRIBUTE(QV_VarCappingThreshold, &Stats::energy_val),
        ATTRIBUTE(QV_VarCappingStartTime, &Stats::start_time),
        ATTRIBUTE(QV_VarCappingResetTime, &Stats::reset_time),
    });
    return table;
}

const AttributeTable& QvEnergyTag::attributes() const
{
    // All rows travel as one attribute; each row writes its own fields through Row::route.
    static const AttributeTable table = AttributeTable::of<QvEnergyTag>({
        ATTRIBUTE(QV_VarEnergyTagName, &QvEnergyTag::name),
        ATTRIBUTE(QV_VarEnergyTagUser, &QvEnergyTag::user),
        ATTRIBUTE(QV_VarEnergyTagUid, &QvEnergyTag::uid),
        ATTRIBUTE(QV_VarEnergyTagStepId, &QvEnergyTag::stepId),
        ATTRIBUTE(QV_VarEnergyTagLastUsed, &QvEnergyTag::lastUsed),
        ATTRIBUTE(QV_VarEnergyTagRows, &QvEnergyTag::rows),
    });
    return table;
}
